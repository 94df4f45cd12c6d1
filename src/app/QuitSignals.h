#pragma once

#include <QObject>

#include <functional>

namespace kelvandrum {

// SIGTERM and SIGINT take the same road as the menu's Quit: the handler only writes a byte to a
// socket that the event loop watches, and `onSignal` runs there. The socket does not block, so a
// flood of signals never stalls the handler, and the handler keeps `errno` for the code it
// interrupted.
namespace QuitSignals {

// Installs the handler once for the process; `onSignal` runs on `context`'s thread while it
// exists. False when the socket could not be made (the signals then keep their default action).
bool install(QObject *context, std::function<void()> onSignal);

} // namespace QuitSignals

} // namespace kelvandrum
