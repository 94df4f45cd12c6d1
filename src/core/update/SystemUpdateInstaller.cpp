#include "update/SystemUpdateInstaller.h"

#include "base/AppInfo.h"
#include "base/Log.h"

namespace kelvandrum {

SystemUpdateInstaller::SystemUpdateInstaller(RunTool runTool, QString osascript, UpdateInstallScript::Tools tools)
    : m_runTool(std::move(runTool)), m_osascript(std::move(osascript)), m_script(UpdateInstallScript::text(tools))
{
}

SystemUpdateInstaller SystemUpdateInstaller::forThisApp()
{
    return SystemUpdateInstaller(
        [](const QString &path, const QStringList &arguments, const QMap<QString, QString> &environment) {
            return ToolRunner::run(path, arguments, environment);
        });
}

QMap<QString, QString> SystemUpdateInstaller::cleanEnvironment()
{
    return {{QStringLiteral("PATH"), QString::fromLatin1(UpdateInstallScript::cleanPath)}};
}

QString SystemUpdateInstaller::prompt(const QString &version)
{
    return QString::fromLatin1(AppInfo::appName) + QStringLiteral(" wants to install version ") + version
        + QLatin1Char('.');
}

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
    if (result.output.contains(QLatin1String("(-128)")))
        return UpdateInstallResult::cancelled;
    for (const char *reason : UpdateInstallScript::refusalReasons) {
        if (result.output.contains(QLatin1String(UpdateInstallScript::messagePrefix) + QLatin1String(reason)))
            return UpdateInstallResult::refused;
    }
    return UpdateInstallResult::failed;
}

UpdateInstallResult SystemUpdateInstaller::install(const QString &installer, const QString &sha256,
                                                   const QString &version)
{
    const UpdateInstallResult result =
        resultOf(m_runTool(m_osascript, osascriptArguments(installer, sha256, version), cleanEnvironment()));
    qCInfo(lcUpdate, "install step: %s", caseName(result));
    return result;
}

} // namespace kelvandrum
