// The computer that shows the code in run-pairing.sh: hosts a pairing on the pairing service type,
// leaves the code in E2E_WORK/code for the other namespace to type, and once paired listens as a
// screenshot receiver keyed with the new key (the saver restarts it). Exits 0 when the picture that
// the joiner left in E2E_WORK/sent.png has arrived byte for byte, and leaves the key it derived in
// E2E_WORK/host.key and its paired computer's id in E2E_WORK/host.peer.

#include "base/AppInfo.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "link/SecureParameters.h"
#include "pairing/PairingHost.h"
#include "platform/BonjourAdvertiser.h"
#include "shots/ReceivedStore.h"
#include "transfer/ScreenshotReceiver.h"
#include "E2eSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace kelvandrum;
using namespace kelvandrum::e2e;
using namespace std::chrono_literals;

namespace {

// Restarts the receiver so that it listens with the newly derived key; the QPointer turns into
// null if the receiver has been destroyed, so a late call from the pairing host then does nothing.
QCoro::Task<void> restart(QPointer<ScreenshotReceiver> receiver)
{
    if (receiver)
        co_await receiver->start();
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::keepTlsLibraryUntilExit();
    QCoreApplication app(argc, argv);
    const QString ownID = qEnvironmentVariable("E2E_OWN_ID");
    const QString work = qEnvironmentVariable("E2E_WORK");
    // Both variables are required; a missing one exits with 2, which keeps a bad invocation apart
    // from a failed test (1).
    if (ownID.isEmpty() || work.isEmpty()) {
        std::fprintf(stderr, "host: E2E_OWN_ID and E2E_WORK are needed\n");
        return 2;
    }
    const QString domain = QStringLiteral("com.ostravelmund.kelvandrum.tests.e2e-pairing");
    // The id must be in the settings file before the SettingsStore below reads it, or the store
    // would make its own id.
    presetDeviceID(domain, ownID);
    SettingsStore settings(domain);
    MemoryKeyStore keys;
    BonjourAdvertising advertising;
    const ReceivedStore store(work + QStringLiteral("/received"), &ReceivedStore::systemClock,
                              AppInfo::maxScreenshotBytes, &lcReceive);
    // Stays empty until a screenshot arrives and its file can be opened; the poll below reads
    // empty as "nothing yet".
    QByteArray arrived;
    ScreenshotReceiver receiver(settings, keys, store, 0, AppInfo::maxScreenshotBytes, &advertising, AppInfo::sendTimeout,
                                [&arrived](ReceivedScreenshot screenshot) {
                                    QFile file(screenshot.file);
                                    if (screenshot.kind == SentKind::screenshot && file.open(QIODevice::ReadOnly))
                                        arrived = file.readAll();
                                });
    QPointer<ScreenshotReceiver> receiverPointer(&receiver);

    // Set to 1 only when hosting ends without a pairing; the final return prefers it over the
    // event loop's result.
    int status = -1;
    PairingHost host(
        settings, keys, [receiverPointer] { return restart(receiverPointer); }, QStringLiteral("Host"),
        AppInfo::pairingCodeLife, int(AppInfo::wrongCodesAllowed), QString::fromLatin1(AppInfo::pairingServiceType), 5.0,
        [&](PairingHostState state) {
            // Any state other than Paired counts as a failure.
            if (!std::holds_alternative<PairingHostStates::Paired>(state)) {
                std::fprintf(stderr, "host: hosting ended without a pairing\n");
                status = 1;
                QCoreApplication::exit(1);
                return;
            }
            // The peer and key are read back from the stores, not from the state, so the files
            // show what was actually saved; each is written empty when absent.
            const std::optional<PairedMac> peer = settings.pairedMac();
            const std::optional<QByteArray> key = peer ? keys.key(peer->id) : std::nullopt;
            writeFile(work + QStringLiteral("/host.peer"), peer ? peer->id.toUtf8() : QByteArray());
            writeFile(work + QStringLiteral("/host.key"), key ? key->toHex() : QByteArray());
            std::fprintf(stderr, "host: paired with %s\n", qPrintable(std::get<PairingHostStates::Paired>(state).name));
        },
        &advertising);
    QCoro::connect(host.start(), &app, [&work](const QString &code) {
        // Written under another name and then renamed, because the joiner polls for the file's
        // existence and would otherwise read a partly written code.
        writeFile(work + QStringLiteral("/code.part"), code.toUtf8());
        QFile::rename(work + QStringLiteral("/code.part"), work + QStringLiteral("/code"));
        std::fprintf(stderr, "host: showing a code\n");
    });

    // The overall deadline for pairing plus transfer.
    QTimer::singleShot(100s, &app, [] {
        std::fprintf(stderr, "host: no picture within 100 s\n");
        QCoreApplication::exit(1);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        // Both are needed: the bytes received and the joiner's copy of what it sent.
        if (arrived.isEmpty() || !QFile::exists(work + QStringLiteral("/sent.png")))
            return;
        poll.stop();
        const bool same = arrived == readFile(work + QStringLiteral("/sent.png"));
        std::fprintf(stderr, same ? "host: the picture arrived byte for byte\n" : "host: FAILED: the picture differs\n");
        QCoreApplication::exit(same ? 0 : 1);
    });
    poll.start(50ms);
    const int result = app.exec();
    // Hosting is cancelled and the receiver stopped before the locals they capture go out of
    // scope.
    host.cancel();
    receiver.stop(true);
    return status > 0 ? status : result;
}
