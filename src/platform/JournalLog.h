#pragma once

namespace kelvandrum::JournalLog {

// Sends every Qt message to the journal with SYSLOG_IDENTIFIER set to the bundle identifier and
// CATEGORY set to the message's category, and also to stderr when stderr is a terminal.
void install();

} // namespace kelvandrum::JournalLog
