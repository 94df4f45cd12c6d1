#pragma once

namespace kelvandrum {

// The process-wide settings the app makes first thing in main, before any thread or window. The
// bench programs make them the same way, so that they measure the program as it runs.
void applyStartupSettings();

} // namespace kelvandrum
