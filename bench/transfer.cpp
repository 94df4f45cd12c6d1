// Moves 50 MiB over loopback from ScreenshotSender::send to a ScreenshotReceiver, once as a text and
// once as a screenshot, and prints each figure beside its baseline measured on the same machine in
// the same run: the openssl command-line tools moving the same bytes with the same TLS parameters
// (TLS 1.2, PSK-AES128-GCM-SHA256, a pre-shared key), plus for the screenshot the PNG check of the
// same file; the receiver's resident size when the transfer began; its event loop's longest stall
// while idle for as long as a transfer takes. Four screenshots at once show the growth of the
// receiver's memory with transfers under way together.
//
// The receiver runs in a child process of its own ("--receive <key hex> <sender id>"), so its peak
// resident size and its main thread are its own. Both sides measure the longest stall of their main
// thread with a 1 ms timer. Times are from the start of send() (connect included) to the answer
// read; the openssl time is from starting s_client to s_server having written the last byte to its
// output file (process start-up included). openssl and ours take turns run by run.
// Usage: bench_transfer [runs per kind, default 3]

#include "ProcessMemory.h"

#include "base/AppInfo.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "base/StartupSettings.h"
#include "link/Endpoint.h"
#include "shots/ReceivedStore.h"
#include "transfer/ScreenshotReceiver.h"
#include "transfer/ScreenshotSender.h"
#include "shots/ScreenshotValidator.h"
#include "transfer/TransferError.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace kelvandrum;
using namespace kelvandrum::bench;

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;
constexpr char senderID[] = "BE7C0000-0000-4000-8000-00000000BE7C";

// The longest time the event loop did not get round to a 1 ms timer, less that 1 ms.
class StallMeter final
{
public:
    StallMeter()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last - 1'000'000);
            m_last = now;
        });
        if (qEnvironmentVariableIsEmpty("BENCH_NO_STALL"))
            m_timer.start();
        m_last = m_clock.nsecsElapsed();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_worst = 0;
    }
    double worstMilliseconds() const { return double(m_worst) / 1e6; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// ---- the receiving child ----

int receiverMain(QCoreApplication &app, const QByteArray &key, const QString &fromID)
{
    QTemporaryDir folder;
    SettingsStore settings(QStringLiteral("com.ostravelmund.kelvandrum.tests.bench"));
    settings.setPairedMac(PairedMac{fromID, QStringLiteral("Bench")});
    MemoryKeyStore keys;
    keys.save(key, fromID);
    const ReceivedStore store(folder.path(), &ReceivedStore::systemClock, AppInfo::maxScreenshotBytes, &lcReceive);
    StallMeter stall;
    ScreenshotReceiver receiver(
        settings, keys, store, 0, AppInfo::maxScreenshotBytes, nullptr, AppInfo::sendTimeout,
        [](ReceivedScreenshot arrival) {
            // Deleting a big file can take a while: not on the thread being measured.
            if (arrival.kind == SentKind::screenshot)
                static_cast<void>(QtConcurrent::run([file = arrival.file] { QFile::remove(file); }));
            std::printf("received %lld\n", static_cast<long long>(arrival.bytes));
            std::fflush(stdout);
        },
        QHostAddress(QHostAddress::LocalHost));
    QCoro::connect(receiver.start(), &app, [](const ReceiverStart &started) {
        std::printf("port %u\n", unsigned(started.port()));
        std::fflush(stdout);
    });

    // Orders from the parent, one a line: "reset" starts a measurement, "report" ends it.
    QSocketNotifier orders(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    std::int64_t resident = 0;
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
            if (order == "reset") {
                resetPeak();
                resident = statusBytes("VmRSS:");
                stall.reset();
            } else if (order == "report") {
                std::printf("peak %lld stall %.2f resident %lld\n", static_cast<long long>(statusBytes("VmHWM:")),
                            stall.worstMilliseconds(), static_cast<long long>(resident));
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
    explicit Child(const QByteArray &keyHex, const QString &configFolder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--receive"), QString::fromLatin1(keyHex), QString::fromLatin1(senderID)});
    }
    ~Child()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    // The next line the child prints, waiting for it without blocking the event loop for long.
    QByteArray line()
    {
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning)
                return {};
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return m_process.readLine().trimmed();
    }
    void order(const char *text) { m_process.write(QByteArray(text) + '\n'); }

private:
    QProcess m_process;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool isListening(quint16 port)
{
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = QByteArray(":") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : tcp.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "0A")
            return true;
    }
    return false;
}

// Seconds for openssl s_client to hand the file to openssl s_server over loopback (until the
// server has written every byte to its output file), or a negative number when the tools did not
// run. The client is left to send at its own pace and ended afterwards: at the end of its input it
// would otherwise quit with bytes still unsent.
double opensslSeconds(const QString &file, qint64 size, const QByteArray &keyHex, const QString &outputFile)
{
    const quint16 port = freePort();
    const QStringList common{QStringLiteral("-tls1_2"), QStringLiteral("-cipher"),
                             QStringLiteral("PSK-AES128-GCM-SHA256"), QStringLiteral("-psk"),
                             QString::fromLatin1(keyHex), QStringLiteral("-psk_identity"),
                             QString::fromLatin1(AppInfo::tlsPSKIdentity), QStringLiteral("-quiet")};
    QFile::remove(outputFile);
    QProcess server;
    server.setStandardOutputFile(outputFile);
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("openssl"),
                 QStringList{QStringLiteral("s_server"), QStringLiteral("-nocert"), QStringLiteral("-accept"),
                             QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-naccept"),
                             QStringLiteral("1")} +
                     common);
    if (!server.waitForStarted(5000))
        return -1;
    QElapsedTimer waited;
    waited.start();
    while (!isListening(port)) {
        if (waited.elapsed() > 5000)
            return -1;
        QThread::msleep(2);
    }

    QProcess client;
    client.setStandardInputFile(file);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    client.start(QStringLiteral("openssl"),
                 QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                             QStringLiteral("127.0.0.1:%1").arg(port)} +
                     common);
    QFileInfo output(outputFile);
    double seconds = -1;
    while (timer.elapsed() < 120'000) {
        output.refresh();
        if (output.size() >= size) {
            seconds = double(timer.nsecsElapsed()) / 1e9;
            break;
        }
        QThread::usleep(200);
    }
    client.kill();
    server.kill();
    client.waitForFinished(5000);
    server.waitForFinished(5000);
    return seconds;
}

QByteArray textPayload()
{
    QByteArray text;
    text.reserve(AppInfo::maxScreenshotBytes);
    const QByteArray line("The quick brown fox jumps over the lazy dog; Grüße aus dem Büro, 0123456789.\n");
    while (text.size() + line.size() <= AppInfo::maxScreenshotBytes)
        text.append(line);
    text.append(QByteArray(AppInfo::maxScreenshotBytes - text.size(), 'x'));
    return text;
}

// A PNG of noise just under the limit: it does not compress, so its size is set by its pixels.
QByteArray screenshotPayload()
{
    QImage image(4096, 4200, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        QRandomGenerator::global()->fillRange(row, image.bytesPerLine() / 4);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(100); // the fastest deflate: noise gains nothing from effort
    writer.write(image);
    return png;
}

QCoro::Task<std::optional<QString>> timedSend(QByteArray data, SentKind kind, Endpoint to, QByteArray key,
                                              double *seconds)
{
    QElapsedTimer timer;
    timer.start();
    std::optional<QString> failure;
    try {
        QCoro::Task<void> sending =
            ScreenshotSender::send(std::move(data), kind, to, std::move(key), QString::fromLatin1(senderID), 60.0);
        co_await std::move(sending);
    } catch (const TransferError &error) {
        failure = error.describe();
    }
    *seconds = double(timer.nsecsElapsed()) / 1e9;
    co_return failure;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}


// What the child reports at the end of a measurement.
struct Report {
    double peak = 0;      // bytes
    double stall = 0;     // ms
    double resident = 0;  // bytes, when the measurement began
};

Report report(Child &child)
{
    child.order("report");
    const QList<QByteArray> fields = child.line().split(' ');
    return Report{fields.value(1).toDouble(), fields.value(3).toDouble(), fields.value(5).toDouble()};
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

int senderMain(int runs)
{
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
    const QByteArray keyHex = key.toHex();
    QTemporaryDir work;
    Child child(keyHex, work.path());
    const QByteArray portLine = child.line();
    if (!portLine.startsWith("port ")) {
        std::fprintf(stderr, "the receiver did not start\n");
        return 1;
    }
    const Endpoint to{QHostAddress(QHostAddress::LocalHost), quint16(portLine.mid(5).toUInt())};
    StallMeter stall;
    // Growth counts from the receiver's size before any transfer: memory an allocator keeps after
    // one transfer must not hide from the next figure.
    child.order("reset");
    const double idleResident = report(child).resident;

    std::printf("making the payloads...\n");
    std::fflush(stdout);
    const QByteArray text = textPayload();
    const QByteArray png = screenshotPayload();

    struct Kind {
        const char *name;
        SentKind kind;
        const QByteArray &data;
        std::vector<double> ours;
        std::vector<double> openssl;
        Report receiver;
        double senderStall = 0;
        double oneTransfer = 0; // s, for the idle baseline
        std::vector<double> stalls; // the receiver's longest, run by run
    };
    Kind kinds[] = {{"text", SentKind::text, text, {}, {}, {}, 0, 0, {}},
                    {"screenshot", SentKind::screenshot, png, {}, {}, {}, 0, 0, {}}};
    std::vector<double> checks;
    for (Kind &k : kinds) {
        const QString file = work.filePath(QString::fromLatin1(k.name));
        {
            QFile out(file);
            out.open(QIODevice::WriteOnly);
            out.write(k.data);
        }
        if (k.kind == SentKind::screenshot) {
            // The baseline's PNG check: the same check of the same file, as the receiver runs it.
            for (int i = 0; i < runs; ++i) {
                QFile in(file);
                in.open(QIODevice::ReadOnly);
                QElapsedTimer timer;
                timer.start();
                ScreenshotValidator::validateFile(in.handle(), AppInfo::maxScreenshotBytes);
                checks.push_back(double(timer.nsecsElapsed()) / 1e9);
            }
        }
        for (int i = 0; i < runs; ++i) {
            // Turn about, so that a change of load touches both alike.
            k.openssl.push_back(opensslSeconds(file, k.data.size(), keyHex, file + QStringLiteral(".out")));
            QFile::remove(file + QStringLiteral(".out"));
            child.order("reset");
            double seconds = 0;
            stall.reset();
            const std::optional<QString> failure = QCoro::waitFor(timedSend(k.data, k.kind, to, key, &seconds));
            k.senderStall = std::max(k.senderStall, stall.worstMilliseconds());
            if (failure) {
                std::fprintf(stderr, "the %s was not sent: %s\n", k.name, qPrintable(*failure));
                return 1;
            }
            const QByteArray received = child.line();
            if (!received.startsWith("received ")) {
                std::fprintf(stderr, "the receiver did not report the %s\n", k.name);
                return 1;
            }
            const Report one = report(child);
            k.receiver.peak = std::max(k.receiver.peak, one.peak - idleResident);
            k.receiver.stall = std::max(k.receiver.stall, one.stall);
            k.stalls.push_back(one.stall);
            k.ours.push_back(seconds);
        }
        k.oneTransfer = median(k.ours);
    }

    // Four at once: every one must be accepted.
    child.order("reset");
    int accepted = 0;
    {
        std::vector<double> seconds(4, 0.0);
        std::vector<QCoro::Task<std::optional<QString>>> sends;
        for (int i = 0; i < 4; ++i)
            sends.push_back(timedSend(png, SentKind::screenshot, to, key, &seconds[std::size_t(i)]));
        for (auto &send : sends) {
            if (!QCoro::waitFor(std::move(send)))
                ++accepted;
        }
        for (int i = 0; i < accepted; ++i)
            child.line();
    }
    const Report four = report(child);

    // The baseline of the stall: the receiver's event loop with nothing to do, for as long as a
    // transfer takes.
    child.order("reset");
    {
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < qint64(1000 * std::max(kinds[0].oneTransfer, kinds[1].oneTransfer)))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const Report idle = report(child);

    const double check = median(checks);
    std::printf("\n%-44s %12s %14s %8s  %s\n", "figure", "ours", "baseline", "ratio", "goal");
    for (const Kind &k : kinds) {
        const double ours = median(k.ours);
        const double base = median(k.openssl) + (k.kind == SentKind::screenshot ? check : 0.0);
        const QByteArray name = QByteArray("50 MiB ") + k.name + ", loopback (s)";
        std::printf("%-44s %12.3f %14.3f %8.2f  <= 1.2 x %s: %s\n", name.constData(), ours, base, ours / base,
                    k.kind == SentKind::text ? "openssl" : "(openssl + PNG check)", verdict(ours <= 1.2 * base));
    }
    for (const Kind &k : kinds) {
        const QByteArray name = QByteArray("receiver peak growth, one 50 MiB ") + k.name + " (MB)";
        std::printf("%-44s %12.1f %14.1f %8s  <= 32 MB: %s\n", name.constData(), k.receiver.peak / 1e6,
                    idleResident / 1e6, "-", verdict(k.receiver.peak <= 32e6));
    }
    const double fourGrowth = four.peak - idleResident;
    std::printf("%-44s %12.1f %14.1f %8s  <= 96 MB, 4 of 4 accepted (%d): %s\n",
                "four 50 MiB screenshots at once, growth (MB)", fourGrowth / 1e6, idleResident / 1e6, "-", accepted,
                verdict(fourGrowth <= 96e6 && accepted == 4));
    for (const Kind &k : kinds) {
        const QByteArray name = QByteArray("receiver longest stall, ") + k.name + " (ms)";
        std::printf("%-44s %12.2f %14.2f %8.2f  <= idle + 20 ms: %s\n", name.constData(), k.receiver.stall,
                    idle.stall, idle.stall > 0 ? k.receiver.stall / idle.stall : 0.0,
                    verdict(k.receiver.stall <= idle.stall + 20.0));
    }
    for (const Kind &k : kinds) {
        std::printf("receiver's longest stall run by run, %s (ms):", k.name);
        for (double ms : k.stalls)
            std::printf(" %.1f", ms);
        std::printf("\n");
    }
    std::printf("(medians of %d runs; openssl s_server/s_client, TLS 1.2 PSK-AES128-GCM-SHA256, in the same run;"
                " memory baseline: the receiver's resident size before any transfer;"
                " the PNG check of the file alone: %.3f s;"
                " sender's longest stall: text %.2f ms, screenshot %.2f ms)\n",
                runs, check, kinds[0].senderStall, kinds[1].senderStall);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::applyStartupSettings();
    QCoreApplication app(argc, argv);
    // Log lines would cost the measured sides their own time.
    if (qEnvironmentVariableIsEmpty("BENCH_LOG"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--receive"))
        return receiverMain(app, QByteArray::fromHex(arguments[2].toLatin1()), arguments[3]);
    const int runs = arguments.size() > 1 ? std::max(1, arguments[1].toInt()) : 3;
    return senderMain(runs);
}
