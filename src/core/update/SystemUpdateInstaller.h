#pragma once

#include "base/ToolRunner.h"
#include "update/UpdateInstallScript.h"
#include "update/UpdatePorts.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace kelvandrum {

// The install step: runs the install script as root through the system's script runner, which
// first shows its administrator password prompt. The runner exists only on the system the packages
// are made for; elsewhere it does not start and the step is `failed`. Blocking: callers run it off
// the main thread. Logs "install step: <result>" under "update".
class SystemUpdateInstaller final : public UpdateInstalling
{
public:
    using RunTool = std::function<ToolResult(const QString &path, const QStringList &arguments,
                                             const QMap<QString, QString> &environment)>;

    static constexpr char osascriptPath[] = "/usr/bin/osascript";

    explicit SystemUpdateInstaller(RunTool runTool, QString osascript = QString::fromLatin1(osascriptPath),
                                   UpdateInstallScript::Tools tools = {});
    // The real installer: tools run with exactly the given environment.
    static SystemUpdateInstaller forThisApp();

    // The one variable the runner and the root shell get: PATH.
    static QMap<QString, QString> cleanEnvironment();
    static QString prompt(const QString &version);
    QStringList osascriptArguments(const QString &installer, const QString &sha256, const QString &version) const;

    UpdateInstallResult install(const QString &installer, const QString &sha256, const QString &version) override;

    // Read from the runner's last line only: exit 0: installed; "(-128)" at its end (the prompt was
    // dismissed): cancelled; the script's closing message with a refusal: refused; anything else
    // (the installer failed, a signal, no runner): failed.
    static UpdateInstallResult resultOf(const ToolResult &result);

private:
    RunTool m_runTool;
    QString m_osascript;
    QString m_script;
};

} // namespace kelvandrum
