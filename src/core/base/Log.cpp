#include "base/Log.h"

#include "base/AppInfo.h"

#include <QByteArray>

#include <cstdio>

#include <systemd/sd-journal.h>
#include <syslog.h>
#include <unistd.h>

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

namespace {

int priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return LOG_DEBUG;
    case QtInfoMsg: return LOG_INFO;
    case QtWarningMsg: return LOG_WARNING;
    case QtCriticalMsg: return LOG_ERR;
    case QtFatalMsg: return LOG_CRIT;
    }
    return LOG_INFO;
}

void journalHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray text = message.toUtf8();
    const char *category = context.category ? context.category : "default";
    sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%d", priorityOf(type), "SYSLOG_IDENTIFIER=%s",
                    AppInfo::bundleID, "CATEGORY=%s", category, nullptr);
    static const bool toTerminal = isatty(STDERR_FILENO) == 1;
    if (toTerminal)
        std::fprintf(stderr, "[%s] %s\n", category, text.constData());
}

} // namespace

void installJournalHandler()
{
    qInstallMessageHandler(journalHandler);
}

QByteArray seconds(double value)
{
    return QByteArray::number(value, 'f', 2);
}

} // namespace kelvandrum::Log
