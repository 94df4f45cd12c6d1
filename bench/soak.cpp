// A long day of screenshots in one sitting: the sending side of the app runs its real send path in
// this process, cycle after cycle, and the resident size of both sides is printed every 100
// cycles with the growth per 100 cycles after the first 100 (allocator warm-up and first-use
// caches fall in those), against the goal of at most 0.1 MB per 100 on each side.
//
// One cycle: the global shortcut typed through XTEST on the display (the app's own key grab sees
// it), the capture through the focus keeping with a stand-in tool that writes a PNG, the
// clipboard, the history save, the look-up of the paired computer through the mDNS daemon, and
// the send over TLS to a real receiver, which runs in a child process ("--receive ...") so that
// its resident size is its own. With --unpaired the sender has no paired computer: capture,
// clipboard and history only.
//
// The pairing key is kept in memory; with --keyring it is read from the Secret Service at every
// send, as the app reads it, to show that part on its own.
//
// Needs an X display with a window manager, a tray and an mDNS daemon on the system bus, none of
// them the user's: bench/soak.sh runs it inside a private network namespace with its own bus,
// daemon, keyring and X session. The receiver listens on the address given, the one its
// advertisement carries. With SOAK_DIAG_EXIT=1 the process ends at once after its figures, so that
// a heap profiler around it reports whatever the cycles left behind as not freed.
// Usage: bench_soak [cycles, default 1000] [--unpaired] [--keyring] [--listen ADDRESS]

#include "ProcessMemory.h"
#include "XTestClient.h"

#include "ShortcutsController.h"
#include "SendController.h"
#include "WindowCoordinator.h"

#include "base/AppInfo.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "base/StartupSettings.h"
#include "link/SecureParameters.h"
#include "platform/BonjourAdvertiser.h"
#include "platform/GlobalShortcuts.h"
#include "platform/JournalLog.h"
#include "platform/KeychainKeyStore.h"
#include "platform/MacFinder.h"
#include "platform/SystemClipboard.h"
#include "platform/SystemFocus.h"
#include "platform/SystemScreenPermission.h"
#include "shell/FocusKeepingCapturer.h"
#include "shell/IconStateModel.h"
#include "shell/MenuModel.h"
#include "shell/StatusItemController.h"
#include "shots/HistoryStore.h"
#include "shots/ReceivedStore.h"
#include "shots/ScreenCapturer.h"
#include "transfer/ScreenshotReceiver.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <malloc.h>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace kelvandrum;
using namespace kelvandrum::bench;
using kelvandrum::test::XTestClient;

namespace {

constexpr double megabyte = 1e6;
constexpr int every = 100;
constexpr double goal = 0.1; // MB per 100 cycles

// Bytes the allocator has handed out and not yet been given back.
std::int64_t heapInUse()
{
    return std::int64_t(mallinfo2().uordblks);
}

// ---- the receiving child ----

int receiverMain(QCoreApplication &app, const QByteArray &key, const QString &fromID, const QHostAddress &address)
{
    QTemporaryDir folder;
    SettingsStore settings(QStringLiteral("com.ostravelmund.kelvandrum.bench.soak-receiver"));
    settings.setPairedMac(PairedMac{fromID, QStringLiteral("Soak")});
    MemoryKeyStore keys;
    keys.save(key, fromID);
    const ReceivedStore store(folder.path(), &ReceivedStore::systemClock, AppInfo::maxScreenshotBytes, &lcReceive);
    BonjourAdvertising advertising;
    qint64 received = 0;
    ScreenshotReceiver receiver(
        settings, keys, store, 0, AppInfo::maxScreenshotBytes, &advertising, AppInfo::sendTimeout,
        [&received](ReceivedScreenshot arrival) {
            // The folder would fill up over a long run: each picture goes once it has arrived.
            QFile::remove(arrival.file);
            ++received;
        },
        address);
    const QString ownID = settings.deviceID();
    QCoro::connect(receiver.start(), &app, [ownID](const ReceiverStart &started) {
        std::printf("ready %u %s\n", unsigned(started.port()), qPrintable(ownID));
        std::fflush(stdout);
    });

    // Orders from the parent, one a line: "report" gives the resident size, the heap and the count.
    QSocketNotifier orders(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&orders, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        while (pending.contains('\n')) {
            const QByteArray order = pending.left(pending.indexOf('\n'));
            pending.remove(0, order.size() + 1);
            if (order == "report") {
                std::printf("memory %lld %lld %lld\n", static_cast<long long>(statusBytes("VmRSS:")),
                            static_cast<long long>(heapInUse()), static_cast<long long>(received));
                std::fflush(stdout);
            }
        }
    });
    return app.exec();
}

// ---- the sending parent ----

class Child final
{
public:
    Child(const QByteArray &keyHex, const QString &senderID, const QString &address)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--receive"), QString::fromLatin1(keyHex), senderID, address});
    }
    ~Child()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    QByteArray line()
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || waited.elapsed() > 30'000)
                return {};
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return m_process.readLine().trimmed();
    }
    void order(const char *text) { m_process.write(QByteArray(text) + '\n'); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// The notices the flow shows only when something went wrong: counted, and the first one printed.
class CountingNotices final : public NoticePort
{
public:
    void show(const Notice &notice) override
    {
        if (shown++ == 0)
            std::fprintf(stderr, "notice: %s: %s\n", qPrintable(notice.title), qPrintable(notice.text));
    }
    int shown = 0;
};

// Writes a picture with something of a desktop in it (flat areas, text-like rows and some noise,
// so that it compresses as a screenshot does); false when it could not.
bool writeScreenshot(const QString &path)
{
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 236));
    {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, 1280, 28), QColor(40, 40, 48));
        for (int row = 0; row < 40; ++row)
            painter.fillRect(QRect(60, 60 + row * 18, 200 + int(QRandomGenerator::global()->bounded(800)), 9),
                             QColor(60, 60, 60));
    }
    for (int y = 600; y < 800; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 900; x < 1280; ++x)
            line[x] = 0xff000000u | (QRandomGenerator::global()->generate() & 0x00ffffffu);
    }
    return image.save(path, "png");
}

struct Figures {
    std::vector<double> sender;   // resident bytes every 100 cycles
    std::vector<double> receiver; // likewise
    std::vector<double> senderHeap;
    std::vector<double> receiverHeap;
};

double perHundred(const std::vector<double> &values)
{
    if (values.size() < 2)
        return 0;
    return (values.back() - values.front()) / double(values.size() - 1) / megabyte;
}

int senderMain(int cycles, bool paired, bool keyring, const QString &listenAddress)
{
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    XTestClient keyboard;
    if (!keyboard.isConnected()) {
        std::fprintf(stderr, "bench_soak needs an X display (run it through bench/soak.sh)\n");
        return 1;
    }

    // The stand-in for the capture tool: writes the prepared picture where it is told to.
    const QString picture = work.filePath(QStringLiteral("screen.png"));
    if (!writeScreenshot(picture))
        return 1;
    const QString tool = work.filePath(QStringLiteral("capture-tool"));
    {
        QFile script(tool);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nfor last; do :; done\nexec cp '" + QFile::encodeName(picture) + "' \"$last\"\n");
    }
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);

    SettingsStore settings(QStringLiteral("com.ostravelmund.kelvandrum.bench.soak-sender"));
    const QString ownID = settings.deviceID();
    const Shortcut shortcut{0, {Shortcut::Modifiers::control | Shortcut::Modifiers::shift}}; // Ctrl+Shift+A
    settings.setShortcut(shortcut, ShortcutAction::takeScreenshot);

    std::optional<Child> child;
    if (paired) {
        child.emplace(key.toHex(), ownID, listenAddress);
        const QList<QByteArray> ready = child->line().split(' ');
        if (ready.size() != 3 || ready[0] != "ready") {
            std::fprintf(stderr, "the receiver did not start\n");
            return 1;
        }
        settings.setPairedMac(PairedMac{QString::fromLatin1(ready[2]), QStringLiteral("Soak")});
    } else {
        settings.setPairedMac(std::nullopt);
    }
    // The pairing key in memory, or with --keyring in the Secret Service that bench/soak.sh runs,
    // read at every send as the app reads it.
    std::unique_ptr<KeyStore> keys;
    if (keyring)
        keys = std::make_unique<KeychainKeyStore>(QStringLiteral("com.ostravelmund.kelvandrum.bench.soak"));
    else
        keys = std::make_unique<MemoryKeyStore>();
    if (paired)
        keys->save(key, settings.pairedMac()->id);
    MemoryKeyStore aiKeys;

    // A window of another application in front, for the focus keeping to remember and give back.
    QProcess front;
    front.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    front.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--front")});
    const auto frontEnds = qScopeGuard([&front] {
        front.closeWriteChannel();
        if (!front.waitForFinished(5000))
            front.kill();
    });
    front.waitForReadyRead(10'000);

    SystemScreenPermission screenPermission(tool);
    ScreenCapturer screenCapturer(tool, {}, 10.0, work.path());
    SystemFocus focus;
    FocusKeepingCapturer capturer(screenCapturer, focus, qint32(QCoreApplication::applicationPid()));
    MacFinder finder(ownID, QString::fromLatin1(AppInfo::screenshotServiceType));
    const ReceivedStore store(work.filePath(QStringLiteral("Received")), ReceivedStore::systemClock,
                              AppInfo::maxScreenshotBytes, lcReceive);
    HistoryStore history(work.filePath(QStringLiteral("Received/Taken")), ReceivedStore::systemClock,
                         [](const QString &) {});
    SystemClipboard clipboard(QApplication::clipboard());
    CountingNotices notices;

    // The tray item and its icon model, wired as the app wires them.
    StatusItemController statusItem;
    std::vector<IconState> shown;
    IconStateModel icon([&settings] { return settings.pairedMac().has_value(); },
                        [&statusItem, &shown](IconState state) {
                            statusItem.show(state);
                            shown.push_back(state);
                        });
    statusItem.show(icon.current());

    WindowCoordinator windows;
    SendController send(SendController::Ports{settings, *keys, aiKeys, screenPermission, capturer, finder, store,
                                              history, clipboard, notices, icon, nullptr},
                        windows);
    int presses = 0;
    ShortcutsController shortcuts(
        settings,
        [](std::function<void(ShortcutAction)> onPress) -> std::unique_ptr<ShortcutRegistering> {
            return std::make_unique<GlobalShortcuts>(std::move(onPress));
        },
        [&send, &presses](ShortcutAction action) {
            ++presses;
            if (action == ShortcutAction::takeScreenshot)
                send.takeScreenshot();
        });
    shortcuts.applySaved();
    if (!shortcuts.registrar()->refused().isEmpty()) {
        std::fprintf(stderr, "the shortcut was refused\n");
        return 1;
    }

    // The receiver's advertisement may take a moment to show.
    if (paired) {
        QElapsedTimer waited;
        waited.start();
        while (!QCoro::waitFor(finder.find(settings.pairedMac()->id, 3.0))) {
            if (waited.elapsed() > 30'000) {
                std::fprintf(stderr, "the receiver was not found\n");
                return 1;
            }
        }
    }

    const auto spin = [](const std::function<bool()> &until, int ms) {
        QElapsedTimer timer;
        timer.start();
        while (!until() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return until();
    };
    const auto reportOf = [&child](std::vector<double> &resident, std::vector<double> &heap) {
        if (!child)
            return;
        child->order("report");
        const QList<QByteArray> fields = child->line().split(' ');
        resident.push_back(fields.value(1).toDouble());
        heap.push_back(fields.value(2).toDouble());
    };

    Figures figures;
    const IconState done = paired ? IconState::sent : IconState::unpaired;
    std::printf("%-8s %14s %14s %14s %14s\n", "cycles", "sender (MB)", "sender heap", "receiver (MB)",
                "receiver heap");
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        shown.clear();
        const int pressed = presses;
        keyboard.tap({XTestClient::controlKey, XTestClient::shiftKey}, XTestClient::aKey);
        const bool ended = spin(
            [&] {
                return presses > pressed && !screenCapturer.isCapturing()
                    && std::find_if(shown.begin(), shown.end(), [done](IconState s) {
                           return s == done || s == IconState::failed;
                       }) != shown.end();
            },
            30'000);
        if (!ended || notices.shown > 0
            || std::find(shown.begin(), shown.end(), IconState::failed) != shown.end()) {
            std::fprintf(stderr, "cycle %d did not end as it should (pressed: %s, notices: %d)\n", cycle,
                         presses > pressed ? "yes" : "no", notices.shown);
            return 1;
        }
        // What the cycle left to the event loop (the keeper's sweep, the deferred deletes) runs now.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (cycle % every == 0) {
            figures.sender.push_back(double(statusBytes("VmRSS:")));
            figures.senderHeap.push_back(double(heapInUse()));
            reportOf(figures.receiver, figures.receiverHeap);
            const std::size_t i = figures.sender.size() - 1;
            std::printf("%-8d %14.2f %14.2f %14.2f %14.2f\n", cycle, figures.sender[i] / megabyte,
                        figures.senderHeap[i] / megabyte, child ? figures.receiver[i] / megabyte : 0.0,
                        child ? figures.receiverHeap[i] / megabyte : 0.0);
            std::fflush(stdout);
        }
    }
    const double seconds = double(clock.elapsed()) / 1000.0;

    const QString mode = paired ? QStringLiteral("paired: capture, history, find and send")
                                : QStringLiteral("unpaired: capture and history");
    const char *keyText = keyring ? ", the key read from the Secret Service" : "";
    std::printf("\n%d cycles (%s%s) in %.0f s\n", cycles, qPrintable(mode), paired ? keyText : "", seconds);
    std::printf("%-44s %10s  %s\n", "growth per 100 cycles after the first 100", "MB", "goal");
    const double sender = perHundred(figures.sender);
    std::printf("%-44s %10.3f  <= %.1f MB: %s\n", "sender, resident", sender, goal,
                sender <= goal ? "met" : "NOT MET");
    std::printf("%-44s %10.3f\n", "sender, heap in use", perHundred(figures.senderHeap));
    if (child) {
        const double receiver = perHundred(figures.receiver);
        std::printf("%-44s %10.3f  <= %.1f MB: %s\n", "receiver, resident", receiver, goal,
                    receiver <= goal ? "met" : "NOT MET");
        std::printf("%-44s %10.3f\n", "receiver, heap in use", perHundred(figures.receiverHeap));
    }
    std::fflush(stdout);
    if (!qEnvironmentVariableIsEmpty("SOAK_DIAG_EXIT"))
        std::_Exit(0);
    shortcuts.release();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::applyStartupSettings();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const bool receiving = arguments.size() == 5 && arguments[1] == QLatin1String("--receive");
    // Settings of the bench's own, never the user's.
    static QTemporaryDir config;
    if (!receiving && qEnvironmentVariableIsEmpty("SOAK_CONFIG"))
        qputenv("SOAK_CONFIG", QFile::encodeName(config.path()));
    qputenv("XDG_CONFIG_HOME", qgetenv("SOAK_CONFIG"));
    kelvandrum::keepTlsLibraryUntilExit();
    // As the app does: every line goes to the journal (a private namespace has none to take it).
    JournalLog::install();
    if (receiving) {
        QCoreApplication app(argc, argv);
        return receiverMain(app, QByteArray::fromHex(arguments[2].toLatin1()), arguments[3],
                            QHostAddress(arguments[4]));
    }
    QApplication app(argc, argv);
    if (arguments.size() == 2 && arguments[1] == QLatin1String("--front")) {
        // The other application: a window that stays in front until the parent closes its input.
        QWidget window;
        window.setWindowTitle(QStringLiteral("Front"));
        window.resize(400, 300);
        window.show();
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                app.quit();
        });
        QTimer::singleShot(0, &app, [] {
            std::printf("shown\n");
            std::fflush(stdout);
        });
        return app.exec();
    }
    int cycles = 1000;
    bool paired = true;
    bool keyring = false;
    QString listen = QStringLiteral("127.0.0.1");
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--unpaired"))
            paired = false;
        else if (arguments[i] == QLatin1String("--keyring"))
            keyring = true;
        else if (arguments[i] == QLatin1String("--listen") && i + 1 < arguments.size())
            listen = arguments[++i];
        else if (arguments[i].toInt() > 0)
            cycles = arguments[i].toInt();
    }
    return senderMain(cycles, paired, keyring, listen);
}
