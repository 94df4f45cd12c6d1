#pragma once

#include "base/ToolRunner.h"
#include "update/UpdatePorts.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kelvandrum {

const char *caseName(InstallerCheckResult result);

// Checks a downloaded package before the install step: its signature report must hold our three
// lines, the install assessment must call it notarized, and its Distribution file must name
// exactly our product in the expected version. The two report tools are run by path through
// `runTool` (they exist only on the system the packages are made for; elsewhere a tool that does
// not start fails its step). Blocking: callers run it off the main thread. Logs one line under
// "update".
class InstallerChecker final : public InstallerChecking
{
public:
    using RunTool = std::function<ToolResult(const QString &path, const QStringList &arguments)>;

    static constexpr char pkgutilPath[] = "/usr/sbin/pkgutil";
    static constexpr char spctlPath[] = "/usr/sbin/spctl";
    static constexpr char signatureStatusLine[] =
        "   Status: signed by a developer certificate issued by Apple for distribution";
    static constexpr char notarizationLine[] = "   Notarization: trusted by the Apple notary service";
    static constexpr char gatekeeperLine[] = "source=Notarized Developer ID";
    static constexpr qint64 maxDistributionBytes = 2'097'152;
    // Four spaces, "1. " and the installer certificate's name.
    static QString signerLine();

    // The default runs the tools with the app's environment.
    explicit InstallerChecker(RunTool runTool = defaultRunTool(), QString pkgutil = QString::fromLatin1(pkgutilPath),
                              QString spctl = QString::fromLatin1(spctlPath));
    static RunTool defaultRunTool();

    InstallerCheckResult check(const QString &package, const AppVersion &expecting,
                               const QString &workFolder) override;

    // A report cut into lines at "\n" and "\r\n" (a lone "\r" stays); nothing trimmed.
    static QStringList lines(const QString &output);
    // The Distribution file directly inside an expansion folder: a regular file (not a link) of at
    // most maxDistributionBytes; none otherwise.
    static std::optional<QByteArray> readDistribution(const QString &expansionFolder);

private:
    InstallerCheckResult run(const QString &package, const AppVersion &expecting, const QString &workFolder) const;

    RunTool m_runTool;
    QString m_pkgutil;
    QString m_spctl;
};

} // namespace kelvandrum
