/*
 * Runs the install script as root by giving the system's script runner a fixed four-line program
 * followed by five values, then sorts the runner's result into one of four outcomes. The
 * constructor builds the script text once from the given tools. Each install builds the argument
 * list, runs the tool with only PATH in its environment, classifies the result with resultOf and
 * logs it. The script text, package path, hash and version travel as separate run values, so the
 * program lines are the same for every update.
 */
#include "update/SystemUpdateInstaller.h"

#include "base/AppInfo.h"
#include "base/Log.h"

#include <QRegularExpression>

namespace kelvandrum {

// The install script's text is built here once, from the tools it is told to use, and is passed
// again as the first run value on every install.
SystemUpdateInstaller::SystemUpdateInstaller(RunTool runTool, QString osascript, UpdateInstallScript::Tools tools)
    : m_runTool(std::move(runTool)), m_osascript(std::move(osascript)), m_script(UpdateInstallScript::text(tools))
{
}

SystemUpdateInstaller SystemUpdateInstaller::forThisApp()
{
    // Hands the environment map through unchanged, so with cleanEnvironment the tools see PATH and
    // nothing else.
    return SystemUpdateInstaller(
        [](const QString &path, const QStringList &arguments, const QMap<QString, QString> &environment) {
            return ToolRunner::run(path, arguments, environment);
        });
}

QMap<QString, QString> SystemUpdateInstaller::cleanEnvironment()
{
    return {{QStringLiteral("PATH"), QString::fromLatin1(UpdateInstallScript::cleanPath)}};
}

// For version "2.1" this gives the app's name followed by " wants to install version 2.1."; it
// becomes run value 5, the text of the password prompt.
QString SystemUpdateInstaller::prompt(const QString &version)
{
    return QString::fromLatin1(AppInfo::appName) + QStringLiteral(" wants to install version ") + version
        + QLatin1Char('.');
}

// The built command runs env with only PATH, then /bin/sh -c with the quoted script; scriptName
// becomes the shell's $0, and the installer path, hash and version become $1, $2 and $3.
QStringList SystemUpdateInstaller::osascriptArguments(const QString &installer, const QString &sha256,
                                                      const QString &version) const
{
    // Every value reaches the root shell through "quoted form of", never as shell syntax.
    const QString command = QStringLiteral("set theCommand to \"") + QLatin1String(UpdateInstallScript::envPath)
        + QStringLiteral(" -i PATH=") + QLatin1String(UpdateInstallScript::cleanPath)
        + QStringLiteral(" /bin/sh -c \" & quoted form of (item 1 of argv) & \" ")
        + QLatin1String(UpdateInstallScript::scriptName)
        + QStringLiteral(" \" & quoted form of (item 2 of argv) & \" \" & quoted form of (item 3 of argv) & \" \" & "
                         "quoted form of (item 4 of argv)");
    // Everything after the four -e pairs is handed to the `on run argv` handler as argv items 1 to
    // 5, in the order script, installer, hash, version, prompt.
    return {QStringLiteral("-e"),
            QStringLiteral("on run argv"),
            QStringLiteral("-e"),
            command,
            QStringLiteral("-e"),
            QStringLiteral("do shell script theCommand with prompt (item 5 of argv) with administrator privileges"),
            QStringLiteral("-e"),
            QStringLiteral("end run"),
            m_script,
            installer,
            sha256,
            version,
            prompt(version)};
}

UpdateInstallResult SystemUpdateInstaller::resultOf(const ToolResult &result)
{
    if (result.exitCode == 0)
        return UpdateInstallResult::installed;
    // Only the last line tells how the step ended: the runner's report of a dismissed prompt, or of
    // the script's closing message with its exit status. What a tool printed before it (the system
    // installer's own report) may hold any words and codes, and is never read.
    const QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Splitting on "\n" with empty parts skipped, then trimming, drops trailing blank lines and a
    // "\r", so the suffix test and the anchored match see only the closing message.
    const QString closing = lines.isEmpty() ? QString() : lines.last().trimmed();
    if (closing.endsWith(QLatin1String("(-128)")))
        return UpdateInstallResult::cancelled;
    // "[<where>: execution error: ]kelvandrum-update: <reason>[ (<status>)]"
    static const QRegularExpression message(
        QStringLiteral("^(?:.*execution error: )?%1([a-z]+)(?: \\(\\d+\\))?$")
            .arg(QRegularExpression::escape(QLatin1String(UpdateInstallScript::messagePrefix))));
    // Group 1 takes only lower-case letters right after the prefix; a line that does not match, or
    // a reason not listed in refusalReasons, falls through to failed.
    const QRegularExpressionMatch match = message.match(closing);
    if (match.hasMatch()) {
        for (const char *reason : UpdateInstallScript::refusalReasons) {
            if (match.captured(1) == QLatin1String(reason))
                return UpdateInstallResult::refused;
        }
    }
    return UpdateInstallResult::failed;
}

UpdateInstallResult SystemUpdateInstaller::install(const QString &installer, const QString &sha256,
                                                   const QString &version)
{
    // Blocks until the runner exits, which includes all the time the password prompt stays open.
    const UpdateInstallResult result =
        resultOf(m_runTool(m_osascript, osascriptArguments(installer, sha256, version), cleanEnvironment()));
    // The log names only the outcome, never the runner's output.
    qCInfo(lcUpdate, "install step: %s", caseName(result));
    return result;
}

} // namespace kelvandrum
