// Moves 50 MiB over loopback from ScreenshotSender::send to a ScreenshotReceiver, once as a text and
// once as a screenshot, and prints beside each the time the openssl command-line tools take to move
// the same bytes with the same TLS parameters (TLS 1.2, PSK-AES128-GCM-SHA256, a pre-shared key) on
// the same machine in the same run.
//
// The receiver runs in a child process of its own ("--receive <key hex> <sender id>"), so its peak
// resident size and its main thread are its own. Both sides measure the longest stall of their main
// thread with a 1 ms timer while transfers run. Times are from the start of send() (connect
// included) to the answer read; the openssl time is from starting s_client to s_server having written
// the last byte to its output file (process start-up included).
// Usage: bench_transfer [runs per kind, default 3]

#include "ProcessMemory.h"

#include "base/AppInfo.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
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
            if (arrival.file)
                static_cast<void>(QtConcurrent::run([file = *arrival.file] { QFile::remove(file); }));
            std::printf("received %lld\n", static_cast<long long>(arrival.data.size()));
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
                stall.reset();
            } else if (order == "report") {
                std::printf("peak %lld stall %.2f\n", static_cast<long long>(statusBytes("VmHWM:")),
                            stall.worstMilliseconds());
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

struct KindFigures {
    std::vector<double> ours;
    std::vector<double> openssl;
    double receiverPeak = 0;
    double receiverStall = 0;
    double senderStall = 0;
};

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

    std::printf("making the payloads...\n");
    std::fflush(stdout);
    const QByteArray text = textPayload();
    const QByteArray png = screenshotPayload();
    std::vector<double> checks;
    std::vector<double> saves;
    const ReceivedStore saveStore(work.filePath(QStringLiteral("saved")), &ReceivedStore::systemClock,
                                  AppInfo::maxScreenshotBytes, &lcReceive);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        ScreenshotValidator::validate(png, AppInfo::maxScreenshotBytes);
        checks.push_back(double(timer.nsecsElapsed()) / 1e9);
        // The received store's whole save: the same check, then the write and its flush to disk.
        timer.restart();
        QFile::remove(saveStore.save(png));
        saves.push_back(double(timer.nsecsElapsed()) / 1e9);
    }

    struct Kind {
        const char *name;
        SentKind kind;
        const QByteArray &data;
        KindFigures figures;
    };
    Kind kinds[] = {{"text", SentKind::text, text, {}}, {"screenshot", SentKind::screenshot, png, {}}};
    for (Kind &k : kinds) {
        const QString file = work.filePath(QString::fromLatin1(k.name));
        {
            QFile out(file);
            out.open(QIODevice::WriteOnly);
            out.write(k.data);
        }
        child.order("reset");
        for (int i = 0; i < runs; ++i) {
            double seconds = 0;
            stall.reset();
            const std::optional<QString> failure =
                QCoro::waitFor(timedSend(k.data, k.kind, to, key, &seconds));
            k.figures.senderStall = std::max(k.figures.senderStall, stall.worstMilliseconds());
            if (failure) {
                std::fprintf(stderr, "the %s was not sent: %s\n", k.name, qPrintable(*failure));
                return 1;
            }
            const QByteArray received = child.line();
            if (!received.startsWith("received ")) {
                std::fprintf(stderr, "the receiver did not report the %s\n", k.name);
                return 1;
            }
            k.figures.ours.push_back(seconds);
        }
        child.order("report");
        const QList<QByteArray> report = child.line().split(' ');
        k.figures.receiverPeak = report.value(1).toDouble();
        k.figures.receiverStall = report.value(3).toDouble();
        for (int i = 0; i < runs; ++i)
            k.figures.openssl.push_back(opensslSeconds(file, k.data.size(), keyHex, file + QStringLiteral(".out")));
    }

    const double check = median(checks);
    std::printf("\n%-11s %9s  %9s %8s  %9s %8s  %6s  %s\n", "payload", "MiB", "ours s", "MiB/s", "openssl s",
                "MiB/s", "ratio", "goal");
    for (const Kind &k : kinds) {
        const double mib = double(k.data.size()) / mebibyte;
        const double ours = median(k.figures.ours);
        const double base = median(k.figures.openssl);
        const double goal = k.kind == SentKind::text ? 1.2 * base : base + check;
        std::printf("%-11s %9.2f  %9.3f %8.1f  %9.3f %8.1f  %6.2f  %s %.3f s%s\n", k.name, mib, ours, mib / ours,
                    base, base > 0 ? mib / base : 0.0, base > 0 ? ours / base : 0.0,
                    k.kind == SentKind::text ? "<= 1.2 x openssl =" : "<= openssl + PNG check =", goal,
                    ours <= goal ? "  met" : "  NOT MET");
    }
    std::printf("(medians of %d runs; the PNG check alone: %.3f s; the received store's save, check + write + fsync:"
                " %.3f s; best ours: text %.3f s, screenshot %.3f s)\n",
                runs, check, median(saves), *std::min_element(kinds[0].figures.ours.begin(), kinds[0].figures.ours.end()),
                *std::min_element(kinds[1].figures.ours.begin(), kinds[1].figures.ours.end()));
    for (const Kind &k : kinds) {
        const double payload = double(k.data.size());
        const double goal = 1.5 * payload + 32e6;
        std::printf("receiver peak resident size, %-10s %7.1f MiB   goal < 1.5 x payload + 32 MB = %.1f MiB%s\n",
                    k.name, k.figures.receiverPeak / mebibyte, goal / mebibyte,
                    k.figures.receiverPeak < goal ? "  met" : "  NOT MET");
    }
    for (const Kind &k : kinds) {
        const double worst = std::max(k.figures.senderStall, k.figures.receiverStall);
        std::printf("longest main-thread stall, %-10s sender %6.2f ms, receiver %6.2f ms   goal < 20 ms%s\n", k.name,
                    k.figures.senderStall, k.figures.receiverStall, worst < 20 ? "  met" : "  NOT MET");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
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
