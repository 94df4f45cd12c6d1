// Copy in the clipboard image window: a 3840 x 2160 picture with 50 pen strokes burnt in and
// encoded as PNG, as the window's model does it (off the main thread), while a 1 ms precise timer
// ticks on the main thread. Prints, for five rounds, the render and encode times (each measured on
// its own), the encode time of Qt's PNG writer at its defaults beside it, the whole Copy and the
// longest main-thread stall, with medians beside the goals: the whole Copy within 300 ms, so that a
// paste right after it gets the drawing, and no stall over 50 ms.

#include "clipboard/ClipboardImageViewModel.h"

#include "base/OutputPorts.h"
#include "base/StartupSettings.h"

#include "StallMeter.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelvandrum;

namespace {

constexpr double goalMs = 50.0;
constexpr double copyGoalMs = 300.0;
constexpr int rounds = 5;
constexpr int strokeCount = 50;

class HeldPicture final : public ClipboardImageReading
{
public:
    explicit HeldPicture(QImage image) : m_image(std::move(image)) {}
    int changeCount() const override { return 1; }
    void readImage(std::function<void(ClipboardRead)> done) override { done({m_image, {}}); }

private:
    QImage m_image;
};

class CountingClipboard final : public ClipboardPort
{
public:
    bool setScreenshot(const QByteArray &png) override
    {
        bytes = png.size();
        return true;
    }
    void setText(const QString &) override {}
    qsizetype bytes = 0;
};

// A screenshot-like picture: flat areas with some detail, so PNG has work to do.
QImage screenshot()
{
    QImage image(3840, 2160, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = (x / 64 + y / 48) % 5 == 0 ? qRgb(random.bounded(256), 120, 200) : qRgb(240, 240, 240);
    }
    return image;
}

// Strokes as a person draws them: each a drag over a small part of the picture (a scribble, a
// box, a ring), spread over the whole picture.
void drawStrokes(ClipboardImageViewModel &model)
{
    QRandomGenerator random(11);
    for (int s = 0; s < strokeCount; ++s) {
        model.setTool(ClipboardTools::allCases[s % 3]);
        QPointF at(random.generateDouble() * 0.9, random.generateDouble() * 0.9);
        for (int p = 0; p < 20; ++p) {
            model.draw(at, 4.0 / 480);
            at += QPointF(random.generateDouble() * 0.01, (random.generateDouble() - 0.5) * 0.01);
        }
        model.endStroke();
    }
}

// The PNG writer of Qt at its default settings, for comparison.
QByteArray qtDefaultPng(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(picture);
    return bytes;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::applyStartupSettings();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QImage picture = screenshot();
    std::vector<double> renders, encodes, qtEncodes, copies, stalls;
    for (int round = 0; round < rounds; ++round) {
        HeldPicture reader(picture);
        CountingClipboard clipboard;
        ClipboardImageViewModel model(reader, [](std::function<void()>) { return [] {}; }, &clipboard);
        model.start();
        drawStrokes(model);

        QElapsedTimer clock;
        clock.start();
        const QImage rendered = ClipboardDrawing::render(model.image(), model.strokes());
        renders.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        const QByteArray png = ClipboardDrawing::encode(rendered);
        encodes.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        const QByteArray qtPng = qtDefaultPng(rendered);
        qtEncodes.push_back(clock.nsecsElapsed() / 1e6);

        StallMeter meter;
        clock.restart();
        model.copyDrawing();
        while (!model.copied())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        copies.push_back(clock.nsecsElapsed() / 1e6);
        stalls.push_back(meter.longestMs());
        std::printf("round %d: render %.1f ms, encode %.1f ms (%lld bytes; Qt's writer %.1f ms, %lld bytes), copy %.1f ms, "
                    "longest stall %.1f ms\n",
                    round + 1, renders.back(), encodes.back(), static_cast<long long>(png.size()), qtEncodes.back(),
                    static_cast<long long>(qtPng.size()), copies.back(), stalls.back());
    }
    std::printf("median: render %.1f ms, encode %.1f ms (Qt's writer %.1f ms), whole copy %.1f ms (goal %.0f ms): %s\n",
                median(renders), median(encodes), median(qtEncodes), median(copies), copyGoalMs,
                median(copies) <= copyGoalMs ? "met" : "missed");
    std::printf("median longest main-thread stall %.1f ms (goal %.0f ms): %s\n", median(stalls), goalMs,
                median(stalls) <= goalMs ? "met" : "missed");
    return 0;
}
