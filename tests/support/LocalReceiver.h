#pragma once

#include "base/AppInfo.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "link/Endpoint.h"
#include "shots/ReceivedStore.h"
#include "transfer/ScreenshotReceiver.h"
#include "TestAsync.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace kelvandrum::test {

// One accepted transfer as a test looks at it: the payload read back from the file the receiver
// handed over (while its handler ran), the file itself only for a picture.
struct Arrival {
    SentKind kind = SentKind::screenshot;
    std::optional<QString> file; // the saved picture; none for a text
    QByteArray data;
    QString fromName;
};

// The receiving computer of a transfer test: its own settings domain (paired with `senderID`),
// its key store holding `key`, a received folder in a temporary folder, and a receiver on
// 127.0.0.1 without advertising that records every accepted transfer. Main thread.
class LocalReceiver final
{
public:
    static QString domain() { return QStringLiteral("com.ostravelmund.kelvandrum.tests.receiver"); }

    LocalReceiver(QString senderID, QByteArray key, QString senderName = QStringLiteral("Desk"))
        : store(folder(), &ReceivedStore::systemClock, AppInfo::maxScreenshotBytes, &lcReceive)
    {
        QFile::remove(SettingsStore::fileFor(domain()));
        settings = std::make_unique<SettingsStore>(domain());
        settings->setPairedMac(PairedMac{senderID, senderName});
        keys.save(key, senderID);
    }
    ~LocalReceiver()
    {
        // Transfers under way end once their connections close; let them, so nothing is left
        // suspended when the test ends.
        if (receiver) {
            spinUntil([this] { return receiver->transfersInProgress() == 0; }, std::chrono::seconds(10));
            receiver.reset();
        }
        QFile::remove(SettingsStore::fileFor(domain()));
        letClosedConnectionsGo();
    }

    // A closed connection hands over its last bytes and then deletes its socket from the event
    // loop; nothing tells the test when, so give both ends a moment to finish before the process
    // ends (the leak check would report them otherwise). Cleanup only, never a check.
    static void letClosedConnectionsGo()
    {
        spinUntil([] { return false; }, std::chrono::milliseconds(300));
    }

    // Makes the receiver (replacing any) with these limits; the store holds the same limit.
    void make(std::int64_t limit = AppInfo::maxScreenshotBytes, double ioTimeout = 5.0,
              int maxTransfers = ScreenshotReceiver::defaultMaxTransfers)
    {
        receiver.reset();
        store = ReceivedStore(folder(), &ReceivedStore::systemClock, limit, &lcReceive);
        receiver = std::make_unique<ScreenshotReceiver>(
            *settings, keys, store, 0, limit, nullptr, ioTimeout,
            [this](ReceivedScreenshot handed) {
                if (onReceived)
                    onReceived(handed);
                Arrival arrival{handed.kind, std::nullopt, {}, handed.fromName};
                if (handed.kind == SentKind::screenshot)
                    arrival.file = handed.file;
                if (readPayloads) {
                    QFile file(handed.file);
                    if (file.open(QIODevice::ReadOnly))
                        arrival.data = file.readAll();
                }
                received.append(arrival);
            },
            QHostAddress(QHostAddress::LocalHost), maxTransfers);
    }
    // Makes the receiver when there is none, starts it and gives its endpoint.
    Endpoint start()
    {
        if (!receiver)
            make();
        const ReceiverStart started = await(receiver->start());
        port = started.port();
        return endpoint();
    }
    Endpoint endpoint() const { return Endpoint{QHostAddress(QHostAddress::LocalHost), port}; }

    QString folder() const { return dir.path() + QStringLiteral("/Received"); }
    // Every entry of the received folder, hidden scratch files included.
    QStringList files() const
    {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    MemoryKeyStore keys;
    ReceivedStore store;
    std::unique_ptr<ScreenshotReceiver> receiver;
    QList<Arrival> received;
    // Called first with what the receiver handed over, while its file is there.
    std::function<void(const ReceivedScreenshot &)> onReceived;
    // Off, an arrival keeps no payload: for tests of big payloads that look at the file themselves.
    bool readPayloads = true;
    quint16 port = 0;
};

} // namespace kelvandrum::test
