#pragma once

#include "base/AppVersion.h"
#include "update/UpdateInfo.h"
#include "update/UpdatePorts.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvandrum {

class SettingsStore;
class UpdateNetwork;

// Drives self-update for the whole run: the daily background check (each version offered once),
// the check the user asks for, and the update itself (work folder, download, package checks,
// install, confirmation on disk). Reaches the network, the disk and the system only through the
// ports. Only the installed copy updates: any other copy skips every check and refuses every
// update. Lives on the main thread; results are values; every line goes to "update".
class UpdateFlow final : public QObject
{
    Q_OBJECT
public:
    using VersionOnDisk = std::function<std::optional<QString>()>;

    UpdateFlow(QString runningVersion, bool canUpdate, SettingsStore &settings, std::shared_ptr<UpdateChecking> checker,
               std::shared_ptr<UpdateDownloading> downloader, std::shared_ptr<InstallerChecking> installerChecker,
               std::shared_ptr<UpdateInstalling> installer, QString workBase, VersionOnDisk versionOnDisk,
               QObject *parent = nullptr);
    ~UpdateFlow() override;

    // The real flow over one network: the feed checker and downloader (running version "0" when
    // it is missing or unreadable), the package checks with the system tools, the given installer,
    // and the installed app's version read from installedAppPath. `workBase` is a private folder
    // (checked before every use).
    static std::unique_ptr<UpdateFlow> withRealParts(UpdateNetwork &network, const std::optional<QString> &runningVersion,
                                                     bool canUpdate, SettingsStore &settings,
                                                     std::shared_ptr<UpdateInstalling> installer, QString workBase);

    // True only for the installed app's path, our own bundle identifier (not a test one) and a
    // readable version.
    static bool canUpdate(const std::optional<QString> &bundlePath, const std::optional<QString> &bundleID,
                          const std::optional<QString> &version);
    // "CFBundleShortVersionString" of the XML property list Contents/Info.plist under the app's
    // path; none when the file is missing, not an XML property list, too large or lacks the text.
    static std::optional<QString> installedVersion(const QString &appPath);

    bool canUpdate() const { return m_canUpdate; }
    std::optional<QString> knownVersion() const;
    std::optional<UpdateInfo> knownUpdate() const;

    // An update to offer now, or none.
    QCoro::Task<std::optional<UpdateInfo>> backgroundCheck();
    QCoro::Task<ManualCheckResult> manualCheck();
    // `onStep` is called on the calling thread.
    QCoro::Task<UpdateResult> update(UpdateInfo info, std::function<void(UpdateStep)> onStep);

private:
    std::optional<UpdateInfo> recordAvailable(const UpdateInfo &info, bool offering);
    void removeStaleOnce();
    bool isNewer(const UpdateInfo &info) const;
    QCoro::Task<UpdateResult> runUpdate(UpdateInfo info, QString workFolder, std::function<void(UpdateStep)> onStep);

    std::optional<AppVersion> m_running;
    QString m_runningText;
    bool m_canUpdate;
    SettingsStore &m_settings;
    std::shared_ptr<UpdateChecking> m_checker;
    std::shared_ptr<UpdateDownloading> m_downloader;
    std::shared_ptr<InstallerChecking> m_installerChecker;
    std::shared_ptr<UpdateInstalling> m_installer;
    QString m_workBase;
    VersionOnDisk m_versionOnDisk;
    // Touched on the main thread only, so no lock guards them.
    std::optional<UpdateInfo> m_known;
    bool m_updating = false;
    bool m_didRemoveStale = false;
};

} // namespace kelvandrum
