// Peak memory growth of putting a peer's picture on the clipboard: a PNG of about a megabyte whose
// picture, 16384 x 16384 in colour with alpha, would take a gigabyte decoded. Each run sets the
// peak resident size back, hands the bytes to the clipboard adapter as a received screenshot is
// handed, waits until the clipboard holds them, and reads how far the peak rose.
// Usage: bench_clipboard [runs, default 5]

#include "ProcessMemory.h"

#include "platform/SystemClipboard.h"
#include "shots/ScreenshotValidator.h"
#include "base/StartupSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kelvandrum;
using namespace kelvandrum::bench;

namespace {

constexpr double megabyte = 1024.0 * 1024.0;
constexpr double goalMegabytes = 64;

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

// An all-zero 8-bit RGBA PNG, written one row at a time.
QByteArray zeroRgbaPng(png_uint_32 side)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t(side) * 4, 0);
    for (png_uint_32 y = 0; y < side; ++y)
        png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::applyStartupSettings();
    // The clipboard of the process itself: no display is needed to measure the adapter.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the app does at start-up.
    ScreenshotValidator::allowDecodingPicturesUpToTheCap();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    const QByteArray png = zeroRgbaPng(16'384);
    if (png.isEmpty()) {
        std::fprintf(stderr, "could not make the picture\n");
        return 1;
    }
    ScreenshotValidator::validate(png, 52'428'800);

    SystemClipboard clipboard(QApplication::clipboard());
    std::vector<double> growth, seconds;
    for (int run = 0; run < runs; ++run) {
        clipboard.setText(QStringLiteral("run %1").arg(run));
        QCoreApplication::processEvents();
        resetPeak();
        const std::int64_t before = statusBytes("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        // A copy of the bytes, as a received screenshot arrives in a buffer of its own.
        clipboard.setScreenshot(QByteArray(png.constData(), png.size()));
        for (;;) {
            const QMimeData *data = QApplication::clipboard()->mimeData();
            if (data && data->data(QStringLiteral("image/png")).size() == png.size())
                break;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
        growth.push_back(double(statusBytes("VmHWM:") - before) / megabyte);
    }
    std::sort(growth.begin(), growth.end());
    std::sort(seconds.begin(), seconds.end());
    const double median = growth[growth.size() / 2];
    std::printf("picture: 16384 x 16384 RGBA, PNG of %.2f MB\n", double(png.size()) / megabyte);
    std::printf("peak memory growth on the clipboard: median %.1f MB, max %.1f MB (goal < %.0f MB) %s\n", median,
                growth.back(), goalMegabytes, median < goalMegabytes ? "met" : "NOT MET");
    std::printf("time until the clipboard holds it: median %.3f s over %d runs\n", seconds[seconds.size() / 2], runs);
    return median < goalMegabytes ? 0 : 1;
}
