// Opens the screenshot history window over 1,000 full-HD screenshots, as the app keeps them, on
// Qt's offscreen platform, and prints beside their goals: the time from opening to the first
// painted rows (goal 100 ms), the longest main-thread stall while the list is scrolled through
// every row a page at a time, with every thumbnail made (goal 50 ms), and the growth of resident
// memory from the first painted rows to the end of the scrolling (goal 60 MB). Medians over runs.

#include "ProcessMemory.h"

#include "base/OutputPorts.h"
#include "base/StartupSettings.h"
#include "history/HistoryView.h"
#include "history/HistoryViewModel.h"
#include "shots/HistoryStore.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kelvandrum;

namespace {

constexpr int screenshots = 1000;
constexpr int runs = 5;
constexpr double openGoal = 0.100;
constexpr double stallGoal = 0.050;
constexpr double memoryGoalMB = 60;

// A 1920x1080 picture with flat panels and a noisy band: a PNG of a screenshot's usual size.
QByteArray screenshotLikePng(int seed)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = (y > 300 && y < 420) ? (random.generate() | 0xff000000u) : qRgb((x / 240) * 30, (y / 135) * 30, 200);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class NoClipboard final : public ClipboardPort
{
public:
    bool setScreenshot(const QByteArray &) override { return true; }
    void setText(const QString &) override {}
};

// Notes the first paint of the list's viewport once it has rows.
class PaintWatch final : public QObject
{
public:
    PaintWatch(QListView *list) : m_list(list) { list->viewport()->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_list->model()->rowCount() > 0)
            painted = true;
        return false;
    }

private:
    QListView *m_list;
};

void spin(const std::function<bool()> &until)
{
    while (!until())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Taken"));
    if (!root.isValid() || !QDir().mkpath(folder)) {
        std::fprintf(stderr, "could not make a work folder\n");
        return 1;
    }
    // A few different pictures, so that the files are not one page-cached picture.
    std::vector<QByteArray> pngs;
    for (int seed = 0; seed < 4; ++seed)
        pngs.push_back(screenshotLikePng(seed));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < screenshots; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("Screenshot %1.png").arg(i, 4, 10, QLatin1Char('0')));
        QFile file(path);
        const QByteArray &png = pngs[std::size_t(i) % pngs.size()];
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        file.close();
        timespec times[2];
        times[0].tv_sec = now - i * 2400;
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }

    HistoryStore store(folder);
    NoClipboard clipboard;
    std::vector<double> opens, stalls, growths;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto *model = new HistoryViewModel(store, clipboard, [](const QUrl &, std::function<void()>) {});
        auto *view = new HistoryView(model);
        model->setParent(view);
        view->resize(640, 420);
        PaintWatch watch(view->list());
        view->show();
        spin([&] { return watch.painted; });
        opens.push_back(timer.nsecsElapsed() / 1e9);
        const std::int64_t before = bench::statusBytes("VmRSS:");

        // Scroll a page every 30 ms; a 2 ms tick measures how late the main thread answers.
        QScrollBar *bar = view->list()->verticalScrollBar();
        double longest = 0;
        QElapsedTimer tick;
        tick.start();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, tick.nsecsElapsed() / 1e9);
            tick.restart();
        });
        ticker.start(2);
        QTimer scroller;
        QObject::connect(&scroller, &QTimer::timeout, [&] { bar->setValue(bar->value() + bar->pageStep()); });
        scroller.start(30);
        spin([&] { return bar->value() >= bar->maximum(); });
        scroller.stop();
        // Every row has been on screen: wait until the thumbnails asked for are made.
        spin([&] { return model->jobsRunning() == 0; });
        ticker.stop();
        stalls.push_back(longest);
        growths.push_back((bench::statusBytes("VmRSS:") - before) / 1e6);
        delete view;
        QCoreApplication::processEvents();
    }
    const double open = median(opens), stall = median(stalls), growth = median(growths);
    std::printf("history window over %d screenshots of 1920x1080, medians of %d runs:\n", screenshots, runs);
    std::printf("  open to first painted rows %.3f s (goal %.3f s: %s)\n", open, openGoal, open <= openGoal ? "met" : "NOT met");
    std::printf("  longest main-thread stall while scrolling %.3f s (goal %.3f s: %s)\n", stall, stallGoal,
                stall <= stallGoal ? "met" : "NOT met");
    std::printf("  memory growth after scrolling all rows %.1f MB (goal %.0f MB: %s)\n", growth, memoryGoalMB,
                growth <= memoryGoalMB ? "met" : "NOT met");
    return open <= openGoal && stall <= stallGoal && growth <= memoryGoalMB ? 0 : 2;
}
