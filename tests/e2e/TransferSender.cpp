// The sending computer of run-transfer.sh: paired with the receiver (ids and key from the
// environment), it finds it over mDNS and sends through PairedMacSender a real PNG, a text and a
// text at the receiver's limit (E2E_LIMIT), all of which must be accepted; with E2E_REFUSAL=yes also a 20 MiB text over the receiver's
// limit, which must come back as refused(tooBig) although the link is too slow for the payload to
// be gone by then; with E2E_SENDS=n, n more pictures of about 2 MB, timed from the call of send to
// the receiver's clipboard (E2E_WORK/arrivals), none slower than E2E_WORST_MS when that is a number;
// their median in ms goes to E2E_WORK/median-ms.
// Leaves E2E_WORK/done for the receiver at the end, once its clipboard has noted every accepted payload.

#include "base/AppInfo.h"
#include "base/KeyStore.h"
#include "base/SettingsStore.h"
#include "link/SecureParameters.h"
#include "platform/MacFinder.h"
#include "transfer/PairedMacSender.h"
#include "transfer/TransferError.h"
#include "E2eSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

using namespace kelvandrum;
using namespace kelvandrum::e2e;
using namespace std::chrono_literals;

namespace {

// About 2 MB: a picture of noise does not compress.
QByteArray picture()
{
    QImage image(1000, 700, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.bytesPerLine() / 4);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return png;
}

// The last arrival time noted by the receiver's clipboard once it has noted `count` of them; none
// when it has not within a minute (a guard: a loaded machine may take seconds for a 50 MiB text).
QCoro::Task<std::optional<long long>> arrival(QString arrivals, qsizetype count)
{
    const QDeadlineTimer guard(60s);
    while (!guard.hasExpired()) {
        QFile file(arrivals);
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
            if (lines.size() >= count)
                co_return lines.at(count - 1).split(' ').value(1).toLongLong();
        }
        QTimer tick;
        tick.start(2ms);
        co_await tick;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<TransferError>> outcome(PairedMacSender &sender, QByteArray data, SentKind kind)
{
    std::optional<TransferError> error;
    try {
        QCoro::Task<void> sending = sender.send(std::move(data), kind);
        co_await std::move(sending);
    } catch (const TransferError &e) {
        error = e;
    }
    co_return error;
}

int problems = 0;
void expect(bool ok, const char *what, const std::optional<TransferError> &result = std::nullopt)
{
    if (!ok) {
        ++problems;
        std::fprintf(stderr, "sender: FAILED: %s (%s)\n", what,
                     result ? qPrintable(result->describe()) : "succeeded");
    }
}

QCoro::Task<void> run(PairedMacSender &first, PairedMacSender &timed, QString work, bool refusal, int sends)
{
    const QByteArray png = picture();
    const QByteArray text = QStringLiteral("Grüße from the other computer ✓").toUtf8();
    writeFile(work + QStringLiteral("/sent.png"), png);
    writeFile(work + QStringLiteral("/sent.txt"), text);
    qsizetype arrivals = 0;

    QElapsedTimer firstClock;
    firstClock.start();
    std::optional<TransferError> result = co_await outcome(first, png, SentKind::screenshot);
    std::fprintf(stderr, "sender: the first picture (%lld bytes, the first search included) took %.2f s\n",
                 static_cast<long long>(png.size()), double(firstClock.elapsed()) / 1000.0);
    expect(!result, "the picture is accepted", result);
    arrivals += result ? 0 : 1;
    result = co_await outcome(first, text, SentKind::text);
    expect(!result, "the text is accepted", result);
    arrivals += result ? 0 : 1;

    // A payload at the receiver's limit, far more than the link's read-ahead: it must arrive whole.
    const QByteArray big(qEnvironmentVariable("E2E_LIMIT").toLongLong(), 'b');
    writeFile(work + QStringLiteral("/sent-big.txt"), big);
    result = co_await outcome(first, big, SentKind::text);
    expect(!result, "a text at the receiver's limit is accepted", result);
    arrivals += result ? 0 : 1;

    if (refusal) {
        QElapsedTimer clock;
        clock.start();
        result = co_await outcome(first, QByteArray(20 * 1024 * 1024, 'x'), SentKind::text);
        const double seconds = double(clock.elapsed()) / 1000.0;
        std::fprintf(stderr, "sender: the 20 MiB text ended in %.2f s: %s\n", seconds,
                     result ? qPrintable(result->describe()) : "accepted");
        expect(result == TransferError::refused(RefusalReason::tooBig), "the 20 MiB text is refused as too big",
               result);
    }

    std::vector<double> milliseconds;
    for (int i = 0; i < sends; ++i) {
        const long long start = monotonicNanoseconds();
        result = co_await outcome(timed, png, SentKind::screenshot);
        expect(!result, "a timed picture is accepted", result);
        if (result)
            break;
        ++arrivals;
        const std::optional<long long> at = co_await arrival(work + QStringLiteral("/arrivals"), arrivals);
        expect(at.has_value(), "the receiver's clipboard got the timed picture");
        if (!at)
            break;
        milliseconds.push_back(double(*at - start) / 1e6);
    }
    if (!milliseconds.empty()) {
        std::vector<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        std::fprintf(stderr,
                     "sender: %zu pictures of %lld bytes, send to the other clipboard (discovery included): "
                     "median %.1f ms, worst %.1f ms, best %.1f ms (goal: median under 150 ms)\n",
                     sorted.size(), static_cast<long long>(png.size()), sorted[sorted.size() / 2], sorted.back(),
                     sorted.front());
        writeFile(work + QStringLiteral("/median-ms"), QByteArray::number(qRound(sorted[sorted.size() / 2])));
        bool ok = false;
        const double worst = qEnvironmentVariable("E2E_WORST_MS").toDouble(&ok);
        expect(!ok || sorted.back() <= worst, "every timed picture arrives within E2E_WORST_MS");
    }
    // The receiver checks its clipboard once it sees "done": everything accepted must be on it by then.
    if (arrivals > 0) {
        const std::optional<long long> last = co_await arrival(work + QStringLiteral("/arrivals"), arrivals);
        expect(last.has_value(), "everything accepted reached the receiver's clipboard");
    }
    writeFile(work + QStringLiteral("/done"), "done");
    QCoreApplication::exit(problems == 0 ? 0 : 1);
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::keepTlsLibraryUntilExit();
    QCoreApplication app(argc, argv);
    const QByteArray key = QByteArray::fromHex(qgetenv("E2E_KEY_HEX"));
    const QString ownID = qEnvironmentVariable("E2E_OWN_ID");
    const QString peerID = qEnvironmentVariable("E2E_PEER_ID");
    const QString work = qEnvironmentVariable("E2E_WORK");
    const bool refusal = qEnvironmentVariable("E2E_REFUSAL") == QLatin1String("yes");
    const int sends = qEnvironmentVariableIntValue("E2E_SENDS");
    if (key.isEmpty() || ownID.isEmpty() || peerID.isEmpty() || work.isEmpty()) {
        std::fprintf(stderr, "sender: E2E_KEY_HEX, E2E_OWN_ID, E2E_PEER_ID and E2E_WORK are needed\n");
        return 2;
    }

    const QString domain = QStringLiteral("com.ostravelmund.kelvandrum.tests.e2e");
    presetDeviceID(domain, ownID);
    SettingsStore settings(domain);
    settings.setPairedMac(PairedMac{peerID, QStringLiteral("Studio")});
    MemoryKeyStore keys;
    keys.save(key, peerID);
    MacFinder finder(ownID, QString::fromLatin1(AppInfo::screenshotServiceType));
    // The first send waits for the other daemon and its advertisement to come up; the timed ones use
    // the app's own find time.
    PairedMacSender first(settings, keys, finder, 20.0, AppInfo::sendTimeout);
    PairedMacSender timed(settings, keys, finder);

    QTimer::singleShot(160s, &app, [] {
        std::fprintf(stderr, "sender: not done within 160 s\n");
        QCoreApplication::exit(1);
    });
    QCoro::Task<void> running = run(first, timed, work, refusal, sends);
    const int status = app.exec();
    return status;
}
