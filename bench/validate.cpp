// Compares the PNG check of a received screenshot with a full decode of the same picture. Prints
// the best and median times of several runs of each (first argument: runs, default 7).

#include "base/AppInfo.h"
#include "transfer/ScreenshotValidator.h"

#include <QBuffer>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace kelvandrum;

namespace {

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

struct Figures {
    double best = 0;
    double median = 0;
};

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

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

Figures summary(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QImage image = screenshotLike(7680, 4320);
    const QByteArray png = encode(image);
    std::printf("picture: %dx%d, PNG of %lld bytes (limit %lld)\n", image.width(), image.height(),
                static_cast<long long>(png.size()), static_cast<long long>(AppInfo::maxScreenshotBytes));

    const auto check = [&] {
        try {
            ScreenshotValidator::validate(png, AppInfo::maxScreenshotBytes);
            return true;
        } catch (...) {
            return false;
        }
    };
    const auto decode = [&] {
        QImage decoded;
        return decoded.loadFromData(png) && decoded.size() == image.size();
    };
    // The peak resident size only grows, so the check goes first: what each adds to the peak.
    const double before = peakMegabytes();
    millisecondsOf(check);
    const double afterCheck = peakMegabytes();
    millisecondsOf(decode);
    const double afterDecode = peakMegabytes();
    std::printf("peak memory added: check %.1f MB, full decode %.1f MB\n", afterCheck - before, afterDecode - afterCheck);

    // Alternating runs, so that both see the same load on a shared machine.
    std::vector<double> checkMs, decodeMs;
    for (int i = 0; i < runs; ++i) {
        checkMs.push_back(millisecondsOf(check));
        decodeMs.push_back(millisecondsOf(decode));
    }
    const Figures checked = summary(checkMs);
    const Figures decoded = summary(decodeMs);
    std::printf("PNG check:   best %8.1f ms, median %8.1f ms\n", checked.best, checked.median);
    std::printf("full decode: best %8.1f ms, median %8.1f ms\n", decoded.best, decoded.median);
    std::printf("check / decode (median): %.2f\n", checked.median / decoded.median);
    return 0;
}
