// Downloads a package of the largest size a feed may promise (100 MiB) from an HTTPS update folder
// on 127.0.0.1, the way an update does: streamed, hashed and written block by block. The server
// runs in a process of its own (the bench starts itself again with "--serve"), so the peak resident
// size measured here is the download's alone. Prints the seconds, the rate and how far the peak
// resident size rose above what the process held before, as medians over the runs.
// Usage: bench_download [runs, default 3]

#include "ProcessMemory.h"

#include "base/AppInfo.h"
#include "base/StartupSettings.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateNetwork.h"

#include "LocalHttpServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

using namespace kelvandrum;
using namespace kelvandrum::bench;

namespace {

constexpr qint64 packageBytes = AppInfo::updateMaxInstallerBytes;
constexpr double megabyte = 1000.0 * 1000.0;
constexpr double mebibyte = 1024.0 * 1024.0;
constexpr double growthGoalMegabytes = 32;

// The package's bytes from `offset`: the same on both sides, without holding the package anywhere.
QByteArray packageSlice(qint64 offset, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i) {
        const quint64 n = quint64(offset + i);
        bytes[i] = char((n * 2654435761u) >> 13);
    }
    return bytes;
}

int serve(QCoreApplication &app)
{
    test::LocalHttpServer server(test::TestTls::server());
    test::CannedReply reply;
    reply.streamedLength = packageBytes;
    reply.streamed = packageSlice;
    server.setReply(reply);
    std::printf("%d\n", int(server.port()));
    std::fflush(stdout);
    // Ends when the bench closes our standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            app.quit();
    });
    return app.exec();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QCoro::Task<bool> downloadOnce(UpdateDownloader &downloader, UpdateInfo info, QString folder)
{
    try {
        co_await downloader.download(std::move(info), std::move(folder), [](double) {});
        co_return true;
    } catch (const UpdateDownloadFailure &failure) {
        std::fprintf(stderr, "download failed: %s\n", failure.caseName());
        co_return false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::applyStartupSettings();
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--serve")
        return serve(app);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 offset = 0; offset < packageBytes; offset += 1 << 20)
        hash.addData(packageSlice(offset, std::min<qint64>(1 << 20, packageBytes - offset)));
    const UpdateInfo info{*AppVersion::parse(QStringLiteral("2.0")), QString::fromLatin1(hash.result().toHex()),
                          packageBytes};

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!server.waitForReadyRead(10'000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const int port = server.readLine().trimmed().toInt();
    UpdateNetwork network(QStringLiteral("https://127.0.0.1:%1/projects/kelvandrum/").arg(port),
                          test::TestTls::caCertificates());
    UpdateDownloader downloader(network, *AppVersion::parse(QStringLiteral("1.0")));

    std::vector<double> seconds;
    std::vector<double> growth;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir folder;
        resetPeak();
        const std::int64_t before = statusBytes("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        if (!QCoro::waitFor(downloadOnce(downloader, info, folder.path())))
            return 1;
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
        growth.push_back(double(statusBytes("VmHWM:") - before) / megabyte);
        QFile::remove(QDir(folder.path()).filePath(info.installerName()));
    }
    server.closeWriteChannel();
    server.waitForFinished(10'000);

    const double s = median(seconds);
    std::printf("download of %.0f MiB over HTTPS on 127.0.0.1, median of %d runs:\n", packageBytes / mebibyte, runs);
    std::printf("  time            %.2f s\n", s);
    std::printf("  rate            %.1f MiB/s\n", packageBytes / mebibyte / s);
    std::printf("  peak RSS growth %.1f MB   (goal: under %.0f MB)%s\n", median(growth), growthGoalMegabytes,
                median(growth) < growthGoalMegabytes ? "" : "   NOT MET");
    return 0;
}
