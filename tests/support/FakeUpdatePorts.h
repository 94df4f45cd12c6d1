#pragma once

#include "FakePorts.h"
#include "update/UpdatePorts.h"

#include <QMutex>
#include <QStringList>

#include <atomic>
#include <optional>
#include <variant>

// Fakes of the update ports for the update flow's tests. The two blocking ones are called on a
// worker thread, so they record under a lock.
namespace kelvandrum::test {

class FakeUpdateChecker final : public UpdateChecking
{
public:
    QCoro::Task<UpdateCheckResult> check() override;

    // Answers in order; the last one repeats.
    QList<UpdateCheckResult> script{UpdateCheckResults::UpToDate{}};
    Gate gate;
    int calls = 0;
};

class FakeUpdateDownloader final : public UpdateDownloading
{
public:
    QCoro::Task<QString> download(UpdateInfo info, QString into, std::function<void(double)> progress) override;

    // Reported before the end (the downloader's own progress).
    QList<double> fractions;
    // None: the package is written (its name in the folder) and given; else this failure.
    std::optional<UpdateDownloadFailure> failure;
    Gate gate;
    QStringList folders;
};

class FakeInstallerChecker final : public InstallerChecking
{
public:
    InstallerCheckResult check(const QString &package, const AppVersion &expecting, const QString &workFolder) override;

    std::atomic<InstallerCheckResult> result{InstallerCheckResult::ok};
    std::atomic<int> calls{0};
};

class FakeUpdateInstaller final : public UpdateInstalling
{
public:
    UpdateInstallResult install(const QString &installer, const QString &sha256, const QString &version) override;

    std::atomic<UpdateInstallResult> result{UpdateInstallResult::installed};
    std::atomic<int> calls{0};
    // Whether the package was still there when the install step ran.
    std::atomic<bool> sawPackage{false};
};

} // namespace kelvandrum::test
