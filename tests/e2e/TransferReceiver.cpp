// The receiving computer of run-transfer.sh: paired with the sender (ids and key from the
// environment), it listens, advertises itself over mDNS and hands every arrival to the receive
// flow, whose clipboard notes the time of each arrival in E2E_WORK/arrivals for the sender's
// timing. Once the sender creates E2E_WORK/done it checks what arrived against what was sent
// (E2E_WORK/sent.png, sent.txt, sent-big.txt) and exits 0 when all of it is as it should be.

#include "base/AppInfo.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/NoticeText.h"
#include "base/SettingsStore.h"
#include "link/SecureParameters.h"
#include "platform/BonjourAdvertiser.h"
#include "shots/ReceivedStore.h"
#include "transfer/ReceiveFlow.h"
#include "transfer/ScreenshotReceiver.h"

#include "FakePorts.h"
#include "E2eSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>

using namespace kelvandrum;
using namespace kelvandrum::e2e;
using namespace std::chrono_literals;

namespace {

// The clipboard of this computer: keeps what it is given and notes when.
class TimedClipboard final : public ClipboardPort
{
public:
    explicit TimedClipboard(QString arrivals) : m_arrivals(std::move(arrivals)) {}
    bool setScreenshot(const QByteArray &png) override
    {
        screenshots.append(png);
        kinds.append(QStringLiteral("screenshot"));
        note("screenshot");
        return true;
    }
    void setText(const QString &text) override
    {
        texts.append(text);
        kinds.append(QStringLiteral("text"));
        note("text");
    }

    QList<QByteArray> screenshots;
    QStringList texts;
    // Each payload's kind, in the order the clipboard was given them.
    QStringList kinds;

private:
    void note(const char *kind)
    {
        QFile file(m_arrivals);
        if (file.open(QIODevice::Append))
            file.write(QByteArray(kind) + ' ' + QByteArray::number(monotonicNanoseconds()) + '\n');
    }
    QString m_arrivals;
};

int problems = 0;
void expect(bool ok, const char *what)
{
    if (!ok) {
        ++problems;
        std::fprintf(stderr, "receiver: FAILED: %s\n", what);
    }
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
    const std::int64_t limit = qEnvironmentVariable("E2E_LIMIT").toLongLong();
    if (key.isEmpty() || ownID.isEmpty() || peerID.isEmpty() || work.isEmpty() || limit <= 0) {
        std::fprintf(stderr, "receiver: E2E_KEY_HEX, E2E_OWN_ID, E2E_PEER_ID, E2E_WORK and E2E_LIMIT are needed\n");
        return 2;
    }

    // This computer's stores: its own id, the sender as its paired computer, the shared key.
    const QString domain = QStringLiteral("com.ostravelmund.kelvandrum.tests.e2e");
    presetDeviceID(domain, ownID);
    SettingsStore settings(domain);
    settings.setPairedMac(PairedMac{peerID, QStringLiteral("Desk")});
    MemoryKeyStore keys;
    keys.save(key, peerID);
    const QString folder = work + QStringLiteral("/received");
    const ReceivedStore store(folder, &ReceivedStore::systemClock, limit, &lcReceive);

    TimedClipboard clipboard(work + QStringLiteral("/arrivals"));
    test::FakeNotices notices;
    ReceiveFlow flow(store, clipboard, notices);
    QStringList savedFiles;
    BonjourAdvertising advertising;
    ScreenshotReceiver receiver(settings, keys, store, 0, limit, &advertising, AppInfo::sendTimeout,
                                [&](ReceivedScreenshot arrival) {
                                    if (arrival.kind == SentKind::screenshot)
                                        savedFiles.append(arrival.file);
                                    flow.arrived(arrival.kind, arrival.file, arrival.fromName);
                                });
    QCoro::connect(receiver.start(), &app, [](const ReceiverStart &started) {
        std::fprintf(stderr, "receiver: listening on port %u\n", unsigned(started.port()));
    });

    QTimer::singleShot(170s, &app, [] {
        std::fprintf(stderr, "receiver: the sender did not finish within 170 s\n");
        QCoreApplication::exit(1);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!QFile::exists(work + QStringLiteral("/done")))
            return;
        poll.stop();
        const QByteArray png = readFile(work + QStringLiteral("/sent.png"));
        const QString text = QString::fromUtf8(readFile(work + QStringLiteral("/sent.txt")));
        expect(!png.isEmpty(), "the sender left its picture");
        expect(!clipboard.screenshots.isEmpty() && clipboard.screenshots.first() == png,
               "the picture is on the clipboard byte for byte");
        expect(!savedFiles.isEmpty() && readFile(savedFiles.first()) == png,
               "the picture is saved byte for byte in the received folder");
        expect(QDir(folder).entryList(QDir::Files | QDir::Hidden).size() == savedFiles.size(),
               "nothing but the accepted pictures is in the received folder");
        const QString big = QString::fromUtf8(readFile(work + QStringLiteral("/sent-big.txt")));
        expect(clipboard.texts == (QStringList{text, big}), "the two texts (and only those) are on the clipboard");
        // The sender waits for each send to be accepted before the next: the clipboard takes them in
        // that order, whichever file takes longest to read, and ends with the last.
        QStringList order{QStringLiteral("screenshot"), QStringLiteral("text"), QStringLiteral("text")};
        for (int i = 0; i < qEnvironmentVariableIntValue("E2E_SENDS"); ++i)
            order << QStringLiteral("screenshot");
        expect(clipboard.kinds == order, "the clipboard took every payload in the order it arrived");
        expect(notices.shown.contains(NoticeText::arrived(QStringLiteral("Desk"), SentKind::screenshot)),
               "a notice told of the picture");
        expect(notices.shown.contains(NoticeText::arrived(QStringLiteral("Desk"), SentKind::text)),
               "a notice told of the text");
        std::fprintf(stderr, "receiver: %lld pictures and %lld texts arrived\n",
                     static_cast<long long>(clipboard.screenshots.size()), static_cast<long long>(clipboard.texts.size()));
        QCoreApplication::exit(problems == 0 ? 0 : 1);
    });
    poll.start(50ms);

    const int status = app.exec();
    receiver.stop(true);
    return status;
}
