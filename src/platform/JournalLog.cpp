/*
 * Converts each Qt message into one journal entry whose priority comes from the Qt message type;
 * `install` has to run before any message goes there instead of to Qt's default output.
 */
#include "platform/JournalLog.h"

#include "base/AppInfo.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>

#include <systemd/sd-journal.h>
#include <syslog.h>
#include <unistd.h>

namespace kelvandrum::JournalLog {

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
    // Reached only for a value outside the five handled types, which is then logged as
    // informational.
    return LOG_INFO;
}

void journalHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray text = message.toUtf8();
    const char *category = context.category ? context.category : "default";
    // The field list is variadic and must end with the null pointer.
    sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%d", priorityOf(type), "SYSLOG_IDENTIFIER=%s",
                    AppInfo::bundleID, "CATEGORY=%s", category, nullptr);
    // Static, so stderr is tested once, on the first message, and later changes to it are not
    // seen.
    static const bool toTerminal = isatty(STDERR_FILENO) == 1;
    if (toTerminal)
        std::fprintf(stderr, "[%s] %s\n", category, text.constData());
}

} // namespace

void install()
{
    qInstallMessageHandler(journalHandler);
}

} // namespace kelvandrum::JournalLog
