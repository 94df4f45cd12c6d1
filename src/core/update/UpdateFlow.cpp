/*
 * Coordinates the app's updates: background and manual checks through an UpdateChecking, and an
 * update run that downloads, checks the package, installs it and confirms the version on disk. The
 * parts are shared pointers that each coroutine copies before suspending, so they stay alive even
 * if the flow is deleted meanwhile. A QPointer to the flow is tested after each await before any
 * member is touched. The flow keeps the last known update, a once-only cleanup of stale work
 * folders, and m_updating, which allows one update at a time. The blocking check and install steps
 * run on the tool pool.
 */
#include "update/UpdateFlow.h"

#include "base/AppInfo.h"
#include "base/BlockingCalls.h"
#include "base/Log.h"
#include "base/PrivateFolder.h"
#include "base/PropertyList.h"
#include "base/SettingsStore.h"
#include "update/InstallerChecker.h"
#include "update/UpdateChecker.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateWorkFolder.h"

#include <QPointer>

namespace kelvandrum {

namespace {

UpdateResult failed(UpdateFailureKind kind)
{
    return UpdateResults::Failed{kind};
}

} // namespace

// m_canUpdate ends false whenever the running version text does not parse, so such a copy neither
// checks nor updates.
UpdateFlow::UpdateFlow(QString runningVersion, bool canUpdate, SettingsStore &settings,
                       std::shared_ptr<UpdateChecking> checker, std::shared_ptr<UpdateDownloading> downloader,
                       std::shared_ptr<InstallerChecking> installerChecker, std::shared_ptr<UpdateInstalling> installer,
                       QString workBase, VersionOnDisk versionOnDisk, QObject *parent)
    : QObject(parent)
    , m_running(AppVersion::parse(runningVersion))
    , m_runningText(std::move(runningVersion))
    , m_canUpdate(canUpdate && m_running.has_value())
    , m_settings(settings)
    , m_checker(std::move(checker))
    , m_downloader(std::move(downloader))
    , m_installerChecker(std::move(installerChecker))
    , m_installer(std::move(installer))
    , m_workBase(std::move(workBase))
    , m_versionOnDisk(std::move(versionOnDisk))
{
}

UpdateFlow::~UpdateFlow() = default;

std::unique_ptr<UpdateFlow> UpdateFlow::withRealParts(UpdateNetwork &network, const std::optional<QString> &runningVersion,
                                                      bool canUpdate, SettingsStore &settings,
                                                      std::shared_ptr<UpdateInstalling> installer, QString workBase)
{
    const std::optional<AppVersion> parsed = AppVersion::parse(runningVersion.value_or(QString()));
    // A missing or unreadable running version makes requests carry version 0; the flow built from
    // it still refuses every check and update because m_canUpdate ends false.
    const AppVersion forRequests = parsed ? *parsed : *AppVersion::parse(QStringLiteral("0"));
    return std::make_unique<UpdateFlow>(
        runningVersion.value_or(QString()), canUpdate, settings, std::make_shared<UpdateChecker>(network, forRequests),
        std::make_shared<UpdateDownloader>(network, forRequests), std::make_shared<InstallerChecker>(),
        std::move(installer), std::move(workBase),
        [] { return installedVersion(QString::fromLatin1(AppInfo::installedAppPath)); });
}

bool UpdateFlow::canUpdate(const std::optional<QString> &bundlePath, const std::optional<QString> &bundleID,
                           const std::optional<QString> &version)
{
    // Comparing an empty optional with a string is false, so a missing path, a missing ID or a
    // missing version each give false.
    return bundlePath == QString::fromLatin1(AppInfo::installedAppPath)
        && bundleID == QString::fromLatin1(AppInfo::bundleID) && version && AppVersion::parse(*version).has_value();
}

std::optional<QString> UpdateFlow::installedVersion(const QString &appPath)
{
    return PropertyList::bundleString(appPath, QStringLiteral("CFBundleShortVersionString"));
}

std::optional<QString> UpdateFlow::knownVersion() const
{
    if (!m_known)
        return std::nullopt;
    return m_known->version.text();
}

std::optional<UpdateInfo> UpdateFlow::knownUpdate() const
{
    return m_known;
}

bool UpdateFlow::isNewer(const UpdateInfo &info) const
{
    // False when the running version is unknown, so nothing counts as newer for such a copy.
    return m_running && *m_running < info.version;
}

void UpdateFlow::removeStaleOnce()
{
    if (m_didRemoveStale)
        return;
    // Set before the work, so a skipped or failed cleanup is not tried again during this flow's
    // life.
    m_didRemoveStale = true;
    // Only a folder that is ours and private is tidied; anything else is left alone.
    if (preparePrivateFolder(m_workBase).isEmpty())
        UpdateWorkFolder::removeStale(m_workBase);
}

std::optional<UpdateInfo> UpdateFlow::recordAvailable(const UpdateInfo &info, bool offering)
{
    // Stored even when not offered, so knownUpdate shows the latest newer version either way.
    m_known = info;
    if (!offering)
        return std::nullopt;
    // Stored 2.1 with a feed of 2.1 offers nothing; a feed of 2.2 is stored and offered; a feed of
    // 2.0 is stored but not offered, so a later 2.1 is offered again. An unreadable stored text
    // counts as none.
    const std::optional<QString> offeredText = m_settings.offeredUpdateVersion();
    const std::optional<AppVersion> offered = offeredText ? AppVersion::parse(*offeredText) : std::nullopt;
    if (offered && *offered == info.version)
        return std::nullopt; // offered already
    m_settings.setOfferedUpdateVersion(info.version.text());
    if (offered && info.version < *offered)
        return std::nullopt; // the feed went back: remember the lower version, offer nothing
    return info;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateFlow::backgroundCheck()
{
    if (!m_canUpdate) {
        qCInfo(lcUpdate, "update: background check skipped (not the installed app)");
        co_return std::nullopt;
    }
    removeStaleOnce();
    // Only the checker copy crosses the await, which keeps the checker alive if the flow is
    // deleted mid-check; members are touched again only after self is tested.
    const QPointer<UpdateFlow> self(this);
    const std::shared_ptr<UpdateChecking> checker = m_checker;
    const UpdateCheckResult result = co_await checker->check();
    if (!self)
        co_return std::nullopt;
    if (const auto *available = std::get_if<UpdateCheckResults::Available>(&result)) {
        // An Available that is not newer, or an UpToDate, clears m_known; a Failed check leaves it
        // as it was.
        if (isNewer(available->info))
            co_return recordAvailable(available->info, true);
        m_known.reset();
    } else if (std::holds_alternative<UpdateCheckResults::UpToDate>(result)) {
        m_known.reset();
    }
    co_return std::nullopt;
}

QCoro::Task<ManualCheckResult> UpdateFlow::manualCheck()
{
    if (!m_canUpdate) {
        qCInfo(lcUpdate, "update: manual check skipped (this copy does not update)");
        co_return ManualCheckResults::CouldNotCheck{};
    }
    removeStaleOnce();
    const QPointer<UpdateFlow> self(this);
    const std::shared_ptr<UpdateChecking> checker = m_checker;
    const UpdateCheckResult result = co_await checker->check();
    if (!self)
        co_return ManualCheckResults::CouldNotCheck{};
    if (const auto *available = std::get_if<UpdateCheckResults::Available>(&result)) {
        if (isNewer(available->info)) {
            // Manual checks record the update without touching the offered version, so a later
            // background check may still offer it.
            recordAvailable(available->info, false);
            co_return ManualCheckResults::Available{available->info};
        }
    } else if (std::holds_alternative<UpdateCheckResults::Failed>(result)) {
        co_return ManualCheckResults::CouldNotCheck{};
    }
    // Reached for UpToDate and for an Available that is not newer; both report the running
    // version's text as current.
    m_known.reset();
    co_return ManualCheckResults::UpToDate{m_runningText};
}

QCoro::Task<UpdateResult> UpdateFlow::update(UpdateInfo info, std::function<void(UpdateStep)> onStep)
{
    const QByteArray newText = info.version.text().toUtf8();
    if (!m_canUpdate) {
        qCInfo(lcUpdate, "update: skipped (this copy does not update)");
        co_return failed(UpdateFailureKind::install);
    }
    // m_updating is set before any suspension, so a second call made while the first is suspended
    // gets Busy.
    if (m_updating) {
        qCInfo(lcUpdate, "update: %s not started (another update is running)", newText.constData());
        co_return UpdateResults::Busy{};
    }
    m_updating = true;
    if (!isNewer(info)) {
        qCInfo(lcUpdate, "update: %s refused (not newer than %s)", newText.constData(), qUtf8Printable(m_runningText));
        // Each early return clears the flag again, so a refused update never blocks the next one.
        m_updating = false;
        co_return failed(UpdateFailureKind::safetyCheck);
    }
    qCInfo(lcUpdate, "update: %s to %s started", qUtf8Printable(m_runningText), newText.constData());
    removeStaleOnce();
    std::optional<QString> workFolder;
    // The work folder is made only inside a base that preparePrivateFolder accepted; if either
    // step fails the update ends as a download failure.
    if (preparePrivateFolder(m_workBase).isEmpty())
        workFolder = UpdateWorkFolder::make(m_workBase);
    if (!workFolder) {
        qCInfo(lcUpdate, "update: failed (no work folder)");
        m_updating = false;
        co_return failed(UpdateFailureKind::download);
    }

    const QPointer<UpdateFlow> self(this);
    const QString folder = *workFolder;
    const UpdateResult result = co_await runUpdate(std::move(info), folder, std::move(onStep));
    // Whatever happened, nothing of this update stays on disk, even when the flow is gone.
    UpdateWorkFolder::remove(folder);
    // Only a flow that still exists has its flag cleared; after deletion the coroutine touches no
    // member.
    if (self)
        m_updating = false;
    co_return result;
}

QCoro::Task<UpdateResult> UpdateFlow::runUpdate(UpdateInfo info, QString workFolder, std::function<void(UpdateStep)> onStep)
{
    // Every part is copied before the first await, so deleting the flow mid-step does not destroy
    // them; afterwards only self is consulted.
    const QPointer<UpdateFlow> self(this);
    const std::shared_ptr<UpdateDownloading> downloader = m_downloader;
    const std::shared_ptr<InstallerChecking> installerChecker = m_installerChecker;
    const std::shared_ptr<UpdateInstalling> installer = m_installer;
    const VersionOnDisk versionOnDisk = m_versionOnDisk;
    // Captures onStep by reference; onStep lives in this coroutine's frame, which outlives the
    // download that calls the progress lambda.
    const auto report = [&onStep](UpdateStep step) {
        if (onStep)
            onStep(step);
    };

    report(UpdateSteps::Downloading{0.0});
    QString package;
    std::optional<UpdateResult> downloadFailure;
    try {
        QCoro::Task<QString> downloading =
            downloader->download(info, workFolder, [report](double fraction) { report(UpdateSteps::Downloading{fraction}); });
        package = co_await std::move(downloading);
    } catch (const UpdateDownloadFailure &failure) {
        qCInfo(lcUpdate, "update: failed in the download (%s)", failure.caseName());
        // A size or hash mismatch maps to safetyCheck; any other download failure, including an
        // unknown exception, maps to download.
        downloadFailure = failed(failure.kind() == UpdateDownloadFailure::Case::notAsPromised
                                     ? UpdateFailureKind::safetyCheck
                                     : UpdateFailureKind::download);
    } catch (...) {
        qCInfo(lcUpdate, "update: failed in the download");
        downloadFailure = failed(UpdateFailureKind::download);
    }
    if (downloadFailure)
        co_return *downloadFailure;
    // A flow deleted during the download ends the update here; update() still removes the work
    // folder.
    if (!self)
        co_return failed(UpdateFailureKind::download);

    report(UpdateSteps::Checking{});
    const AppVersion expecting = info.version;
    // The package check blocks on external tools, so it runs on the tool pool with copies of what
    // it needs rather than references into this frame.
    QCoro::Task<InstallerCheckResult> checking = onToolPool<InstallerCheckResult>(
        [installerChecker, package, expecting, workFolder] { return installerChecker->check(package, expecting, workFolder); });
    const InstallerCheckResult checked = co_await std::move(checking);
    // Every result other than ok maps to safetyCheck, whatever the reason.
    if (checked != InstallerCheckResult::ok) {
        qCInfo(lcUpdate, "update: failed in the installer check (%s)", caseName(checked));
        co_return failed(UpdateFailureKind::safetyCheck);
    }
    if (!self)
        co_return failed(UpdateFailureKind::safetyCheck);

    report(UpdateSteps::Installing{});
    const QString sha256 = info.sha256;
    const QString versionText = info.version.text();
    // Also on the tool pool, because the install blocks for as long as the password prompt is
    // open.
    QCoro::Task<UpdateInstallResult> installing = onToolPool<UpdateInstallResult>(
        [installer, package, sha256, versionText] { return installer->install(package, sha256, versionText); });
    const UpdateInstallResult installed = co_await std::move(installing);
    switch (installed) {
    case UpdateInstallResult::cancelled:
        qCInfo(lcUpdate, "update: the person cancelled the password box");
        co_return UpdateResults::Cancelled{};
    case UpdateInstallResult::refused:
        qCInfo(lcUpdate, "update: failed (the install step refused the installer)");
        co_return failed(UpdateFailureKind::safetyCheck);
    case UpdateInstallResult::failed:
        qCInfo(lcUpdate, "update: failed (the installer did not finish)");
        co_return failed(UpdateFailureKind::install);
    case UpdateInstallResult::installed:
        break;
    }
    // A reported success is not enough: the installed bundle's version must parse and equal the
    // new one. If the installer reports installed but the disk still shows 2.0 when 2.1 was
    // expected, the result is an install failure.
    const std::optional<QString> onDisk = versionOnDisk ? versionOnDisk() : std::nullopt;
    const std::optional<AppVersion> diskVersion = onDisk ? AppVersion::parse(*onDisk) : std::nullopt;
    if (!diskVersion || !(*diskVersion == info.version)) {
        qCInfo(lcUpdate, "update: failed (the new version is not on disk)");
        co_return failed(UpdateFailureKind::install);
    }
    qCInfo(lcUpdate, "update: %s installed", qUtf8Printable(versionText));
    co_return UpdateResults::Installed{};
}

} // namespace kelvandrum
