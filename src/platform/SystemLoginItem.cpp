/*
 * Turns start at login on or off by writing or removing an XDG autostart desktop entry, and reads
 * that entry back to report the state. The constructor fixes the folder once, using
 * defaultAutostartFolder when none is given. filePath joins the folder with the entry's file name,
 * and setOn builds the entry's Exec line with execArgument. isOn and setOn both do nothing unless
 * the object runs from the app bundle.
 */
#include "platform/SystemLoginItem.h"

#include "base/AppInfo.h"
#include "base/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kelvandrum {

// An empty folder is resolved here, once, so a later change of XDG_CONFIG_HOME does not move the
// entry this object reads and writes.
SystemLoginItem::SystemLoginItem(bool runsFromAppBundle, QString executablePath, QString autostartFolder)
    : m_runsFromAppBundle(runsFromAppBundle)
    , m_executablePath(std::move(executablePath))
    , m_folder(autostartFolder.isEmpty() ? defaultAutostartFolder() : std::move(autostartFolder))
{
}

QString SystemLoginItem::defaultAutostartFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory rules ignore a relative value.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString SystemLoginItem::execArgument(const QString &path)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        // Any other control character makes the whole path unusable; setOn turns the empty result
        // into a logged failure.
        if (c < u' ' && c != u'\n' && c != u'\t' && c != u'\r')
            return {};
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // The field codes come first in the reading order, then the string escapes: write them the
    // other way round.
    quoted.replace(u'%', QStringLiteral("%%"));
    // Example: the path /a$b becomes "/a\$b" after quoting, then "/a\\$b" here, because the
    // backslash added by the quoting is itself doubled.
    QString escaped;
    for (const QChar c : std::as_const(quoted)) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

QString SystemLoginItem::filePath() const
{
    return m_folder + u'/' + QString::fromLatin1(AppInfo::loginItemFileName);
}

bool SystemLoginItem::isOn() const
{
    if (!m_runsFromAppBundle)
        return false;
    QFile file(filePath());
    // A missing or unreadable file counts as off.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Entries are small; anything beyond this is not ours.
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    // Lines are trimmed, so surrounding spaces or a trailing carriage return still match; a match
    // in any group switches the entry off.
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    // The Exec line is not checked: any entry present and not switched off counts as on, even one
    // written by someone else.
    return true;
}

bool SystemLoginItem::setOn(bool on)
{
    if (!m_runsFromAppBundle) {
        qCInfo(lcApp, "no app bundle: start at login left alone");
        return false;
    }
    const QString path = filePath();
    if (on) {
        const QString exec = execArgument(m_executablePath);
        QString failure;
        if (exec.isEmpty()) {
            failure = QStringLiteral("the program's path cannot be written in a desktop entry");
        } else if (!QDir().mkpath(m_folder)) {
            failure = QStringLiteral("could not make ") + m_folder;
        } else {
            // QSaveFile only replaces the entry on commit, so a failed or short write leaves any
            // previous entry as it was.
            QSaveFile file(path);
            const QByteArray text = "[Desktop Entry]\nType=Application\nName=" + QByteArray(AppInfo::appName)
                + "\nExec=" + exec.toUtf8() + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
                failure = file.errorString();
        }
        if (!failure.isEmpty()) {
            qCCritical(lcApp, "start at login could not change: %s", qUtf8Printable(failure));
            return false;
        }
    } else {
        // Only an entry that is there is removed; a missing one is off already. A link in its place
        // is removed as a link, never followed.
        QFile file(path);
        // exists() follows links and is false for a dangling one, so isSymLink is needed to remove
        // such a link too.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
            if (!file.remove()) {
                qCCritical(lcApp, "start at login could not change: %s", qUtf8Printable(file.errorString()));
                return false;
            }
        }
    }
    // Also reached when switching off with no entry to remove.
    qCInfo(lcApp, "start at login is now %s", on ? "on" : "off");
    return true;
}

} // namespace kelvandrum
