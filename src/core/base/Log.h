#pragma once

#include <QLoggingCategory>

// One category per area of the program. Lines are short lower-case phrases with the exact texts the
// system defines; keys, codes and tokens never appear in a line. The app sends them to the journal
// (platform/JournalLog.h).
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
Q_DECLARE_LOGGING_CATEGORY(lcShortcut)
Q_DECLARE_LOGGING_CATEGORY(lcHistory)
Q_DECLARE_LOGGING_CATEGORY(lcReceive)
Q_DECLARE_LOGGING_CATEGORY(lcSend)
Q_DECLARE_LOGGING_CATEGORY(lcText)
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
Q_DECLARE_LOGGING_CATEGORY(lcPairing)
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
Q_DECLARE_LOGGING_CATEGORY(lcUninstall)

namespace kelvandrum::Log {

// Seconds with two decimals, the form every duration takes in a log line.
QByteArray seconds(double value);

} // namespace kelvandrum::Log
