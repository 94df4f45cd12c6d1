// Compares the PNG check of a received picture with a full decode of the same picture, for 8K
// pictures (7680x4320) of four kinds: an 8-bit RGB screenshot, and the same picture in grey, with a
// palette and at 16 bits a sample. Each side of each kind runs in a process of its own, so that its
// peak memory is its own: the bench starts itself again with "--child <file> <check|decode> <runs>",
// and that process reports how far its peak resident size rose above what it held before the work
// (the PNG's bytes already loaded) and the best and median times of its runs.
// Usage: bench_validate [runs per side, default 5]

#include "ProcessMemory.h"

#include "base/AppInfo.h"
#include "base/StartupSettings.h"
#include "shots/ScreenshotError.h"
#include "shots/ScreenshotValidator.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace kelvandrum;
using namespace kelvandrum::bench;

namespace {

constexpr double megabyte = 1024.0 * 1024.0;
constexpr double checkGoalMegabytes = 16;

// What a large screenshot looks like to a PNG encoder: flat window backgrounds and bars, gradients,
// a photo-like area that hardly compresses, and many small smoothed strokes in rows, as text lines are.
QImage screenshotLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(246, 246, 244));
    QPainter painter(&image);
    QLinearGradient wallpaper(0, 0, width, height);
    wallpaper.setColorAt(0, QColor(18, 52, 94));
    wallpaper.setColorAt(0.6, QColor(96, 48, 120));
    wallpaper.setColorAt(1, QColor(220, 120, 60));
    painter.fillRect(0, 0, width, height, wallpaper);

    const QRect windows[] = {{120, 90, 3600, 2400}, {2900, 700, 4300, 3300}, {500, 2700, 2700, 1500}};
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QRect &w : windows) {
        painter.fillRect(w, QColor(252, 252, 250));
        painter.fillRect(QRect(w.left(), w.top(), w.width(), 64), QColor(226, 228, 232));
        painter.fillRect(QRect(w.left(), w.top() + 64, 420, w.height() - 64), QColor(238, 240, 243));
        QLinearGradient button(w.left(), w.top(), w.left(), w.top() + 64);
        button.setColorAt(0, QColor(90, 150, 240));
        button.setColorAt(1, QColor(40, 100, 210));
        painter.fillRect(QRect(w.right() - 300, w.top() + 12, 260, 40), button);
        // Text lines: words of glyph-sized strokes in two colours.
        for (int y = w.top() + 110; y + 30 < w.bottom(); y += 44) {
            int x = w.left() + 460;
            const int lineEnd = w.right() - 40 - int(next() % 900);
            painter.setPen(QPen((y / 44) % 9 == 0 ? QColor(30, 90, 200) : QColor(34, 34, 38), 2));
            while (x < lineEnd) {
                const int word = 3 + int(next() % 9);
                for (int c = 0; c < word && x < lineEnd; ++c, x += 17) {
                    const int h = 14 + int(next() % 10);
                    painter.drawLine(x, y + 24 - h, x + int(next() % 7), y + 24);
                    if (next() % 3 == 0)
                        painter.drawLine(x, y + 14, x + 10, y + 14);
                    if (next() % 4 == 0)
                        painter.drawEllipse(x, y + 12, 10, 12);
                }
                x += 20;
            }
        }
    }
    painter.end();
    // A photo inside the first window: smooth colour with fine grain.
    const QRect photo(160, 1500, 2200, 950);
    for (int y = photo.top(); y <= photo.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = photo.left(); x <= photo.right(); ++x) {
            const int grain = int(next() % 24);
            line[x] = qRgb((x / 9 + grain) % 256, (y / 5 + x / 31 + grain) % 256, (140 + grain + y / 40) % 256);
        }
    }
    return image;
}

QByteArray encode(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

double millisecondsOf(const std::function<bool()> &work)
{
    QElapsedTimer timer;
    timer.start();
    if (!work()) {
        std::fprintf(stderr, "run failed\n");
        std::exit(1);
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// The child: one side on one picture. The first run is the one whose memory is measured.
int runChild(const QString &file, const QString &side, int runs)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray png = in.readAll();
    in.close();
    // A 16-bit 8K picture can be over the receiver's limit; the bench measures the check anyway.
    const std::int64_t limit = std::max<std::int64_t>(AppInfo::maxScreenshotBytes, png.size());
    std::function<bool()> work;
    if (side == QLatin1String("check")) {
        work = [&] {
            try {
                ScreenshotValidator::validate(png, limit);
                return true;
            } catch (const ScreenshotError &e) {
                std::fprintf(stderr, "check failed: %s\n", e.what());
                return false;
            }
        };
    } else {
        work = [&] {
            QImage decoded;
            return decoded.loadFromData(png, "PNG") && !decoded.isNull();
        };
    }
    resetPeak();
    const std::int64_t before = statusBytes("VmRSS:");
    std::vector<double> ms{millisecondsOf(work)};
    const std::int64_t peak = statusBytes("VmHWM:");
    for (int i = 1; i < runs; ++i)
        ms.push_back(millisecondsOf(work));
    std::sort(ms.begin(), ms.end());
    std::printf("%lld %lld %.3f %.3f\n", static_cast<long long>(peak - before), static_cast<long long>(peak),
                ms.front(), ms[ms.size() / 2]);
    return 0;
}

struct SideFigures {
    double addedMegabytes = 0;
    double peakMegabytes = 0;
    double bestMs = 0;
    double medianMs = 0;
};

SideFigures runSide(const QString &file, const char *side, int runs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), file, QLatin1String(side), QString::number(runs)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "the %s child failed\n", side);
        std::exit(1);
    }
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 4) {
        std::fprintf(stderr, "the %s child printed no figures\n", side);
        std::exit(1);
    }
    return {fields[0].toDouble() / megabyte, fields[1].toDouble() / megabyte, fields[2].toDouble(),
            fields[3].toDouble()};
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::applyStartupSettings();
    QCoreApplication app(argc, argv);
    // As the app does at start-up: the full decode of an 8K picture is over Qt's default limit.
    ScreenshotValidator::allowDecodingPicturesUpToTheCap();
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--child"))
        return runChild(args[2], args[3], std::max(1, args[4].toInt()));

    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 5;
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "could not make a work folder\n");
        return 1;
    }

    struct Kind {
        const char *name;
        QImage::Format format;
        QString file;
        qsizetype bytes = 0;
    };
    std::vector<Kind> kinds = {{"8-bit RGB", QImage::Format_RGB32, {}},
                               {"8-bit grey", QImage::Format_Grayscale8, {}},
                               {"palette", QImage::Format_Indexed8, {}},
                               {"16-bit RGBA", QImage::Format_RGBA64, {}}};
    {
        const QImage shot = screenshotLike(7680, 4320);
        for (Kind &kind : kinds) {
            const QByteArray png = encode(kind.format == shot.format() ? shot : shot.convertToFormat(kind.format));
            kind.file = work.filePath(QString::fromLatin1(kind.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                      QStringLiteral(".png"));
            QFile out(kind.file);
            if (png.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) {
                std::fprintf(stderr, "could not write the %s picture\n", kind.name);
                return 1;
            }
            kind.bytes = png.size();
        }
    }

    std::printf("8K pictures (7680x4320), %d runs a side, each side in a process of its own; "
                "memory: how far the process's peak resident size rose during one run\n\n",
                runs);
    std::printf("%-12s %10s | %-30s | %-30s\n", "picture", "PNG bytes", "PNG check", "full QImage decode");
    std::printf("%-12s %10s | %9s %9s %9s | %9s %9s %9s\n", "", "", "peak +MB", "best ms", "median", "peak +MB",
                "best ms", "median");
    double sixteenBitCheck = -1;
    for (const Kind &kind : kinds) {
        const SideFigures check = runSide(kind.file, "check", runs);
        const SideFigures decode = runSide(kind.file, "decode", runs);
        std::printf("%-12s %10lld | %9.1f %9.1f %9.1f | %9.1f %9.1f %9.1f%s\n", kind.name,
                    static_cast<long long>(kind.bytes), check.addedMegabytes, check.bestMs, check.medianMs,
                    decode.addedMegabytes, decode.bestMs, decode.medianMs,
                    kind.bytes > AppInfo::maxScreenshotBytes ? "  (over the receiver's limit)" : "");
        if (kind.format == QImage::Format_RGBA64)
            sixteenBitCheck = check.addedMegabytes;
    }
    const bool met = sixteenBitCheck >= 0 && sixteenBitCheck < checkGoalMegabytes;
    std::printf("\ngoal: peak memory of the PNG check for an 8K 16-bit picture under %.0f MB: %.1f MB (%s)\n",
                checkGoalMegabytes, sixteenBitCheck, met ? "met" : "NOT met");
    return met ? 0 : 2;
}
