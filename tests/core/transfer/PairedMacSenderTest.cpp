/*
 * These tests cover PairedMacSender against a LocalReceiver in the same process. The fixture
 * writes a fresh settings file paired with the receiver's id and saves the pairing key under that
 * id. It also builds a receiver that accepts the sender's own device id. listen() publishes the
 * receiver's endpoint through the finder, and send() builds a new sender for each call and turns
 * its outcome into an optional error, where none means success. The tests cover delivery through
 * ReceiveFlow to a fake clipboard, addresses ahead of the real one that fail in different ways,
 * and the refusals when the pairing, the key or the published address is missing.
 */
#include "transfer/PairedMacSender.h"

#include "base/SettingsStore.h"
#include "transfer/ReceiveFlow.h"
#include "transfer/TransferMessages.h"

#include "FailingKeyStore.h"
#include "FakeDiscovery.h"
#include "FakePorts.h"
#include "LocalReceiver.h"
#include "LogCapture.h"
#include "RowName.h"
#include "SecureLinkHelpers.h"
#include "TestAsync.h"
#include "TestPng.h"
#include "TransferOutcome.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// The key both ends share: the sender's store holds it under receiverID, and the receiver is built
// with it, so only a listener holding it completes a handshake.
const QByteArray pairingKey(32, '\x7c');
// The id the sender is paired with, published by the finder; lookedFor records it once for each
// send that gets as far as a lookup.
const QString receiverID = QStringLiteral("0C7D3A51-7E61-4A55-8B59-0000000000C3");

// The sending computer: its own settings paired with the receiver, its key store and a finder
// that knows where the receiver listens.
class PairedMacSenderTest : public ::testing::Test
{
protected:
    static QString domain() { return QStringLiteral("com.ostravelmund.kelvandrum.tests.sender"); }

    PairedMacSenderTest()
    {
        // A settings file left by an earlier run would carry its pairing and device id over, so it
        // is removed before the store opens it; the destructor removes it again.
        QFile::remove(SettingsStore::fileFor(domain()));
        settings = std::make_unique<SettingsStore>(domain());
        settings->setPairedMac(PairedMac{receiverID, QStringLiteral("Studio")});
        keys.save(pairingKey, receiverID);
        // The receiver is built to accept the sender's own device id, so the id each send carries
        // matches its pairing.
        receiving = std::make_unique<LocalReceiver>(settings->deviceID(), pairingKey);
    }
    ~PairedMacSenderTest() override
    {
        // The receiver is torn down in the body, before the settings file goes and before any
        // member is destroyed.
        receiving.reset();
        QFile::remove(SettingsStore::fileFor(domain()));
    }

    // start() gives the address the receiver listens on; it becomes the only address published
    // under receiverID. Tests that skip this leave the finder empty.
    void listen() { finder.setMacs({FoundMac{receiverID, QStringLiteral("Studio"), {receiving->start()}}}); }

    std::optional<TransferError> send(KeyStore &store, QByteArray payload, SentKind kind)
    {
        PairedMacSender sender(*settings, store, finder, 0.5, 10.0);
        // Each call waits until the send's task ends; a failure comes back as its TransferError.
        return await(sendOutcome(sender.send(std::move(payload), kind)));
    }

    std::unique_ptr<SettingsStore> settings;
    MemoryKeyStore keys;
    ChangingMacFinding finder;
    std::unique_ptr<LocalReceiver> receiving;
};

TEST_F(PairedMacSenderTest, AScreenshotAndATextReachTheOtherClipboard)
{
    listen();
    FakeClipboard clipboard;
    FakeNotices notices;
    ReceiveFlow flow(receiving->store, clipboard, notices);
    receiving->onReceived = [&flow](const ReceivedScreenshot &arrival) {
        flow.arrived(arrival.kind, arrival.file, arrival.fromName);
    };

    const QByteArray png = makePng(320, 200);
    EXPECT_EQ(send(keys, png, SentKind::screenshot), std::nullopt);
    // Notices come after send() has returned, so the test waits for the first one before the
    // second send to keep the two arrivals in order.
    EXPECT_TRUE(spinUntil([&] { return notices.shown.size() == 1; }));
    EXPECT_EQ(send(keys, QStringLiteral("Grüße").toUtf8(), SentKind::text), std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return notices.shown.size() == 2; }));

    // One lookup per send, each for the paired id.
    EXPECT_EQ(finder.lookedFor, (QStringList{receiverID, receiverID}));
    EXPECT_EQ(clipboard.screenshots, QList<QByteArray>{png});
    EXPECT_EQ(clipboard.texts, QStringList{QStringLiteral("Grüße")});
    ASSERT_EQ(notices.shown.size(), 2);
    // The title carries the sender's name ("Desk"), not the "Studio" the finder published for the
    // receiver.
    EXPECT_EQ(notices.shown[0].title, QStringLiteral("Screenshot from Desk"));
    EXPECT_EQ(notices.shown[1].title, QStringLiteral("Text from Desk"));
    ASSERT_EQ(receiving->received.size(), 2);
    // Only the screenshot arrives as a file, and the saved file holds exactly the PNG bytes that
    // were sent.
    ASSERT_TRUE(receiving->received[0].file);
    QFile saved(*receiving->received[0].file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), png);
}

// Others published under the paired computer's id, ahead of it: each is tried and passed over
// until the one that holds the key answers.
enum class Impostor { nothingListening, anotherKey, neverHandshakes };

struct ImpostorRow {
    const char *name;
    QList<Impostor> ahead;
};

class SendPastImpostors : public PairedMacSenderTest, public ::testing::WithParamInterface<ImpostorRow>
{
};

TEST_P(SendPastImpostors, ReachesThePairedComputer)
{
    // A listener with a different 32-byte key: a connection to it fails at the handshake.
    LocalListener otherKey(QByteArray(32, '\x01'));
    // A handshake time-out far longer than the test: only the sender's connect time-out ends it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QList<Endpoint> endpoints;
    for (const Impostor impostor : GetParam().ahead) {
        switch (impostor) {
        case Impostor::nothingListening: {
            // The probe is destroyed when this case ends, which closes its port and leaves an
            // address that nothing listens on.
            QTcpServer probe;
            EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            endpoints.append(Endpoint{QHostAddress(QHostAddress::LocalHost), probe.serverPort()});
            break;
        }
        case Impostor::anotherKey:
            endpoints.append(Endpoint{QHostAddress(QHostAddress::LocalHost), otherKey.start()});
            break;
        case Impostor::neverHandshakes:
            // Every neverHandshakes entry points at the same silent server, which accepts but
            // never answers.
            endpoints.append(Endpoint{QHostAddress(QHostAddress::LocalHost), silent.serverPort()});
            break;
        }
    }
    // The real receiver comes last, so a success means every address ahead of it was given up on.
    endpoints.append(receiving->start());
    finder.setMacs({FoundMac{receiverID, QStringLiteral("Studio"), endpoints}});

    const QByteArray text("past the impostors");
    PairedMacSender sender(*settings, keys, finder, 0.5, 60.0);
    // The 90-second wait outlasts the sender's own limits, so the send ends by itself.
    EXPECT_EQ(await(sendOutcome(sender.send(text, SentKind::text)), std::chrono::seconds(90)), std::nullopt);
    ASSERT_EQ(receiving->received.size(), 1);
    EXPECT_EQ(receiving->received.first().data, text);
}

// "several" puts a wrong-key listener between two closed ports.
INSTANTIATE_TEST_SUITE_P(
    Rows, SendPastImpostors,
    ::testing::Values(ImpostorRow{"nothingListening", {Impostor::nothingListening}},
                      ImpostorRow{"anotherKey", {Impostor::anotherKey}},
                      ImpostorRow{"neverHandshakes", {Impostor::neverHandshakes}},
                      ImpostorRow{"several", {Impostor::nothingListening, Impostor::anotherKey, Impostor::nothingListening}}),
    RowName());

TEST_F(PairedMacSenderTest, WithoutAPairingNothingIsLookedFor)
{
    listen();
    // The pairing is cleared after the receiver is published, so an empty lookedFor shows the
    // sender stopped before any lookup.
    settings->setPairedMac(std::nullopt);
    LogCapture log;
    EXPECT_EQ(send(keys, "hi", SentKind::text), std::optional(TransferError(TransferError::Case::notPaired)));
    EXPECT_TRUE(log.contains("send", "not sent: no paired Mac"));
    EXPECT_TRUE(finder.lookedFor.isEmpty());
}

TEST_F(PairedMacSenderTest, AMissingOrUnreadableKeyCountsAsNotPaired)
{
    listen();
    MemoryKeyStore empty;
    FailingKeyStore failing;
    // An empty store and one whose reads fail both end as notPaired, with the same log line and no
    // lookup.
    for (KeyStore *store : std::initializer_list<KeyStore *>{&empty, &failing}) {
        LogCapture log;
        EXPECT_EQ(send(*store, "hi", SentKind::text), std::optional(TransferError(TransferError::Case::notPaired)));
        EXPECT_TRUE(log.contains("send", "not sent: no key for the paired Mac"));
    }
    EXPECT_TRUE(finder.lookedFor.isEmpty());
    EXPECT_TRUE(receiving->received.isEmpty());
}

TEST_F(PairedMacSenderTest, AComputerThatIsNotSeenIsNotFound)
{
    // The receiver listens but is never published, so the finder has nothing to give; no transfer
    // reaches it.
    receiving->start();
    LogCapture log;
    EXPECT_EQ(send(keys, "hi", SentKind::text), std::optional(TransferError(TransferError::Case::notFound)));
    EXPECT_TRUE(log.contains("send", "not sent: the paired Mac was not found"));
    EXPECT_EQ(receiving->receiver->transfersInProgress(), 0);
}

TEST_F(PairedMacSenderTest, AReceiverPairedWithAnotherComputerRefuses)
{
    listen();
    // The receiver's own settings now name another computer. The sender connects and is refused
    // with RefusalReason::notPaired, which differs from the sender-side Case::notPaired.
    receiving->settings->setPairedMac(PairedMac{QStringLiteral("SOMEONE-ELSE"), QStringLiteral("Other")});
    EXPECT_EQ(send(keys, "hi", SentKind::text),
              std::optional(TransferError::refused(RefusalReason::notPaired)));
}

} // namespace
