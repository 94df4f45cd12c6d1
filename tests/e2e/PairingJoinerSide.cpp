// The computer on which the code is typed in run-pairing.sh: waits for E2E_WORK/code, finds the
// host over mDNS and joins it, leaves the key it derived in E2E_WORK/joiner.key and its paired
// computer's id in E2E_WORK/joiner.peer, then sends a real PNG to its new paired computer through
// PairedMacSender with that key (E2E_WORK/sent.png). With E2E_WRONG_CODES=n it first types n wrong
// codes, each of which must be told as one within a few seconds. Exits 0 when the join and the
// send succeed.

#include "base/AppInfo.h"
#include "base/KeyStore.h"
#include "base/SettingsStore.h"
#include "link/SecureParameters.h"
#include "pairing/PairingError.h"
#include "pairing/PairingJoiner.h"
#include "platform/MacFinder.h"
#include "transfer/PairedMacSender.h"
#include "E2eSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>

using namespace kelvandrum;
using namespace kelvandrum::e2e;
using namespace std::chrono_literals;

namespace {

// Well under the connect time-out (5 s) that waiting on an address that does not answer costs, and
// over what finding the host may take on a busy machine.
constexpr double wrongCodeSeconds = 4.0;

QByteArray picture()
{
    QImage image(640, 400, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return png;
}

QCoro::Task<int> run(QString work, SettingsStore *settings, KeyStore *keys, MacFinding *pairingFinder,
                     MacFinding *screenshotFinder)
{
    const QString codeFile = work + QStringLiteral("/code");
    while (!QFile::exists(codeFile))
        co_await QCoro::sleepFor(50ms);
    const QString code = QString::fromUtf8(readFile(codeFile));

    PairingJoiner joiner(*settings, *keys, {}, QStringLiteral("Joiner"), *pairingFinder, AppInfo::findTimeout, 5.0,
                         AppInfo::connectTimeout);
    // Typos first, each another wrong code: each is told at once, at a cost of one try.
    const int wrongCodes = qEnvironmentVariableIntValue("E2E_WRONG_CODES");
    for (int i = 1; i <= wrongCodes; ++i) {
        QString wrong = code;
        wrong[0] = QChar(u'0' + (wrong[0].digitValue() + i) % 10);
        QElapsedTimer clock;
        clock.start();
        std::optional<PairingError::Case> failure;
        try {
            co_await joiner.join(wrong);
        } catch (const PairingError &error) {
            failure = error.kind();
        }
        const double seconds = double(clock.elapsed()) / 1000.0;
        if (failure != PairingError::Case::wrongCode || seconds >= wrongCodeSeconds) {
            std::fprintf(stderr, "joiner: FAILED: wrong code %d was not told as one within %.1f s (%.2f s)\n", i,
                         wrongCodeSeconds, seconds);
            co_return 1;
        }
        std::fprintf(stderr, "joiner: wrong code %d told in %.2f s\n", i, seconds);
    }
    std::optional<PairedMac> joined;
    try {
        joined = co_await joiner.join(code);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "joiner: FAILED: the join failed: %s\n", error.what());
        co_return 1;
    }
    const std::optional<QByteArray> key = keys->key(joined->id);
    writeFile(work + QStringLiteral("/joiner.peer"), joined->id.toUtf8());
    writeFile(work + QStringLiteral("/joiner.key"), key ? key->toHex() : QByteArray());
    std::fprintf(stderr, "joiner: paired with %s\n", qPrintable(joined->name));

    const QByteArray png = picture();
    writeFile(work + QStringLiteral("/sent.png"), png);
    PairedMacSender sender(*settings, *keys, *screenshotFinder);
    try {
        co_await sender.send(png, SentKind::screenshot);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "joiner: FAILED: the send failed: %s\n", error.what());
        co_return 1;
    }
    std::fprintf(stderr, "joiner: the picture was accepted\n");
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::keepTlsLibraryUntilExit();
    QCoreApplication app(argc, argv);
    const QString ownID = qEnvironmentVariable("E2E_OWN_ID");
    const QString work = qEnvironmentVariable("E2E_WORK");
    if (ownID.isEmpty() || work.isEmpty()) {
        std::fprintf(stderr, "joiner: E2E_OWN_ID and E2E_WORK are needed\n");
        return 2;
    }
    const QString domain = QStringLiteral("com.ostravelmund.kelvandrum.tests.e2e-pairing");
    presetDeviceID(domain, ownID);
    SettingsStore settings(domain);
    MemoryKeyStore keys;
    MacFinder pairingFinder(ownID, QString::fromLatin1(AppInfo::pairingServiceType));
    MacFinder screenshotFinder(ownID, QString::fromLatin1(AppInfo::screenshotServiceType));

    QTimer::singleShot(100s, &app, [] {
        std::fprintf(stderr, "joiner: not done within 100 s\n");
        QCoreApplication::exit(1);
    });
    QCoro::connect(run(work, &settings, &keys, &pairingFinder, &screenshotFinder), &app,
                   [](int status) { QCoreApplication::exit(status); });
    return app.exec();
}
