/*
 * Defines the logging categories that Log.h declares, each under its short area name, and formats
 * durations for log lines.
 */
#include "base/Log.h"

#include <QByteArray>

Q_LOGGING_CATEGORY(lcApp, "app")
Q_LOGGING_CATEGORY(lcCapture, "capture")
Q_LOGGING_CATEGORY(lcShortcut, "shortcut")
Q_LOGGING_CATEGORY(lcHistory, "history")
Q_LOGGING_CATEGORY(lcReceive, "receive")
Q_LOGGING_CATEGORY(lcSend, "send")
Q_LOGGING_CATEGORY(lcText, "text")
Q_LOGGING_CATEGORY(lcDiscovery, "discovery")
Q_LOGGING_CATEGORY(lcPairing, "pairing")
Q_LOGGING_CATEGORY(lcUpdate, "update")
Q_LOGGING_CATEGORY(lcUninstall, "uninstall")

namespace kelvandrum::Log {

QByteArray seconds(double value)
{
    // Fixed notation with two decimals, so 1.234 gives "1.23".
    return QByteArray::number(value, 'f', 2);
}

} // namespace kelvandrum::Log
