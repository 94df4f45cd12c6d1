// Lists a history of 1,000 full-HD screenshots, named and placed as the app keeps them ("Screenshot
// yyyy-MM-dd at HH.mm.ss.png" in a "Taken" folder), and prints how long entries() takes beside the
// goal of 300 ms. Only the listing is timed, not the making of the files.

#include "base/StartupSettings.h"
#include "shots/HistoryStore.h"
#include "shots/ScreenshotFileNamer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int screenshots = 1000;
constexpr double goalSeconds = 0.3;
constexpr int runs = 20;

// A 1920x1080 picture with flat panels and a noisy band, so the PNG is of a screenshot's usual
// size (a few hundred kilobytes to a few megabytes) without drawing text.
QByteArray screenshotLikePng()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (y > 300 && y < 500)
                row[x] = random.generate() | 0xff000000u;
            else
                row[x] = qRgb((x / 240) * 30, (y / 135) * 30, 200);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool setModified(const QString &path, qint64 secondsSinceEpoch)
{
    timespec times[2];
    times[0].tv_sec = secondsSinceEpoch;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::applyStartupSettings();
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Taken"));
    if (!root.isValid() || !QDir().mkpath(folder)) {
        std::fprintf(stderr, "could not make a work folder\n");
        return 1;
    }

    const QByteArray png = screenshotLikePng();
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-29);
    for (int i = 0; i < screenshots; ++i) {
        // Spread over the 30 days the history keeps, some in the same second (" 2" names).
        const QDateTime when = start.addSecs(i * 2400 - (i % 7 == 0 ? 2400 : 0));
        const QString name = kelvandrum::ScreenshotFileNamer::fileName(
            when, QTimeZone::systemTimeZone(), [&](const QString &n) { return QFileInfo::exists(QDir(folder).filePath(n)); });
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(png) != png.size()) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        file.close();
        setModified(path, when.toSecsSinceEpoch());
    }

    kelvandrum::HistoryStore store(folder);
    std::vector<double> seconds;
    qsizetype listed = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QList<kelvandrum::HistoryEntry> entries = store.entries();
        seconds.push_back(timer.nsecsElapsed() / 1e9);
        listed = entries.size();
        if (listed != screenshots || entries.first().pixelWidth != 1920 || entries.first().pixelHeight != 1080) {
            std::fprintf(stderr, "listed %lld entries, expected %d of 1920x1080\n", static_cast<long long>(listed),
                         screenshots);
            return 1;
        }
    }
    const double first = seconds.front();
    std::sort(seconds.begin(), seconds.end());
    std::printf("history of %d screenshots (%.2f MB each): entries() first %.4f s, median %.4f s, worst %.4f s "
                "over %d runs (goal < %.1f s: %s)\n",
                screenshots, png.size() / 1e6, first, seconds[seconds.size() / 2], seconds.back(), runs, goalSeconds,
                seconds.back() < goalSeconds ? "met" : "NOT met");
    return seconds.back() < goalSeconds ? 0 : 2;
}
