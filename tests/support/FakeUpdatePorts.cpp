/*
 * Implements the update fakes. The checker and the downloader suspend at their Gate before
 * answering. The installer checker and the installer count their calls in atomics and return
 * whatever result is stored at that moment.
 */
#include "FakeUpdatePorts.h"

#include <QDir>
#include <QFile>

namespace kelvandrum::test {

QCoro::Task<UpdateCheckResult> FakeUpdateChecker::check()
{
    // The answer and the call count are taken before the gate, so held checks keep their call
    // order; the last script entry repeats.
    const UpdateCheckResult answer = script.at(std::min<qsizetype>(calls, script.size() - 1));
    ++calls;
    co_await gate.pass();
    co_return answer;
}

QCoro::Task<QString> FakeUpdateDownloader::download(UpdateInfo info, QString into, std::function<void(double)> progress)
{
    folders.append(into);
    co_await gate.pass();
    // Progress runs only after the gate opens, and runs before any failure is thrown. On success a
    // small file named by installerName() is written and 1.0 is reported; the path is returned
    // even if the file could not be opened.
    for (const double fraction : fractions)
        progress(fraction);
    if (failure)
        throw *failure;
    const QString file = QDir(into).filePath(info.installerName());
    QFile package(file);
    if (package.open(QIODevice::WriteOnly))
        package.write("package");
    progress(1.0);
    co_return file;
}

InstallerCheckResult FakeInstallerChecker::check(const QString &, const AppVersion &, const QString &)
{
    ++calls;
    return result.load();
}

UpdateInstallResult FakeUpdateInstaller::install(const QString &installer, const QString &, const QString &)
{
    ++calls;
    // Records whether the downloaded file still existed when install ran.
    sawPackage = QFile::exists(installer);
    return result.load();
}

} // namespace kelvandrum::test
