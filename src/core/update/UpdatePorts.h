#pragma once

#include "base/AppVersion.h"
#include "base/EnumText.h"
#include "update/UpdateInfo.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

// The steps of a self-update, each behind a port so the flow runs against stand-ins.
namespace kelvandrum {

enum class UpdateInstallResult { installed, cancelled, refused, failed };
namespace UpdateInstallResults {
inline constexpr EnumText<UpdateInstallResult> caseNames[] = {{UpdateInstallResult::installed, "installed"},
                                                              {UpdateInstallResult::cancelled, "cancelled"},
                                                              {UpdateInstallResult::refused, "refused"},
                                                              {UpdateInstallResult::failed, "failed"}};
} // namespace UpdateInstallResults
inline const char *caseName(UpdateInstallResult result) { return textOf(UpdateInstallResults::caseNames, result); }

// Blocks its calling thread until the installer is done; callers run it off the main thread.
class UpdateInstalling
{
public:
    virtual ~UpdateInstalling() = default;
    virtual UpdateInstallResult install(const QString &installer, const QString &sha256, const QString &version) = 0;
};

class UpdateChecking
{
public:
    virtual ~UpdateChecking() = default;
    virtual QCoro::Task<UpdateCheckResult> check() = 0;
};

class UpdateDownloading
{
public:
    virtual ~UpdateDownloading() = default;
    // Gives the downloaded file's path; fails with UpdateDownloadFailure. `progress` may be called
    // from any thread with a fraction from 0 to 1.
    virtual QCoro::Task<QString> download(UpdateInfo info, QString into, std::function<void(double)> progress) = 0;
};

// Synchronous and blocking; callers run it off the main thread.
class InstallerChecking
{
public:
    virtual ~InstallerChecking() = default;
    virtual InstallerCheckResult check(const QString &package, const AppVersion &expecting,
                                       const QString &workFolder) = 0;
};

} // namespace kelvandrum
