#include "transfer/ScreenshotReceiver.h"

#include "link/FrameCodec.h"
#include "link/SecureConnection.h"
#include "transfer/ScreenshotSender.h"
#include "transfer/TransferMessages.h"

#include "FailingKeyStore.h"
#include "FakeDiscovery.h"
#include "LocalReceiver.h"
#include "LogCapture.h"
#include "ProcessStatus.h"
#include "RowName.h"
#include "SecureLinkHelpers.h"
#include "TestAsync.h"
#include "TestPng.h"
#include "TransferOutcome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <semaphore>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

const QByteArray pairingKey(32, '\x5a');
const QByteArray otherKey(32, '\x11');
const QString senderID = QStringLiteral("6F1E0B7A-52C4-4D0E-9B8A-0000000000A1");
const QString strangerID = QStringLiteral("6F1E0B7A-52C4-4D0E-9B8A-0000000000B2");

// A send's outcome as a value: none when it succeeded.
std::optional<TransferError> sendNow(const LocalReceiver &to, QByteArray data, SentKind kind,
                                     QString from = senderID, QByteArray key = pairingKey, double timeout = 15.0)
{
    // The guard outlasts the send's own time-out: the send ends by itself first.
    return await(sendOutcome(ScreenshotSender::send(std::move(data), kind, to.endpoint(), std::move(key),
                                                    std::move(from), timeout)),
                 std::chrono::milliseconds(qint64(timeout * 1000.0) + 30'000));
}

std::string describe(const std::optional<TransferError> &error)
{
    return error ? error->describe().toStdString() : std::string("success");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---- one row per outcome of a transfer from ScreenshotSender to ScreenshotReceiver ----

struct OutcomeRow {
    const char *name;
    SentKind kind;
    QByteArray (*payload)();
    bool fromStranger = false;
    std::int64_t limit = AppInfo::maxScreenshotBytes;
    bool folderIsAFile = false;
    bool unpairedAfterStart = false;
    std::optional<RefusalReason> refusal; // none: accepted
    const char *receiveLine = nullptr;   // a line the receiver logs, when it matters
};

QByteArray picture() { return makePng(64, 48); }
QByteArray someText() { return QStringLiteral("Grüße, ünïcode ✓").toUtf8(); }
QByteArray notAPicture() { return QByteArrayLiteral("this is not a picture at all"); }
QByteArray notUtf8() { return QByteArrayLiteral("abc\xC0\xAF\xFF"); }
QByteArray surrogate() { return QByteArrayLiteral("\xED\xA0\x80"); }
QByteArray cutSequence() { return QByteArrayLiteral("ok \xE2\x9C"); }
QByteArray nothing() { return QByteArray(); }

class TransferOutcome : public ::testing::TestWithParam<OutcomeRow>
{
};

TEST_P(TransferOutcome, EndsAsTheReceiverDecided)
{
    const OutcomeRow &row = GetParam();
    LocalReceiver local(senderID, pairingKey);
    local.make(row.limit);
    local.start();
    if (row.folderIsAFile) {
        QFile blocker(local.folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    if (row.unpairedAfterStart)
        local.settings->setPairedMac(std::nullopt);

    LogCapture log;
    const QByteArray payload = row.payload();
    const std::optional<TransferError> result =
        sendNow(local, payload, row.kind, row.fromStranger ? strangerID : senderID);

    if (row.refusal) {
        EXPECT_EQ(result, std::optional(TransferError::refused(*row.refusal))) << describe(result);
        EXPECT_TRUE(local.received.isEmpty());
        if (!row.folderIsAFile) {
            EXPECT_TRUE(local.files().isEmpty()) << local.files().join(u',').toStdString();
        }
        EXPECT_TRUE(log.containsPrefix("send", QStringLiteral("the paired Mac refused the %1: ")
                                                   .arg(SentKinds::rawValue(row.kind))));
    } else {
        EXPECT_EQ(result, std::nullopt) << describe(result);
        ASSERT_EQ(local.received.size(), 1);
        const Arrival &arrival = local.received.first();
        EXPECT_EQ(arrival.kind, row.kind);
        EXPECT_EQ(arrival.data, payload);
        EXPECT_EQ(arrival.fromName, QStringLiteral("Desk"));
        if (row.kind == SentKind::screenshot) {
            ASSERT_TRUE(arrival.file);
            EXPECT_EQ(readFile(*arrival.file), payload);
            EXPECT_EQ(local.files().size(), 1);
        } else {
            EXPECT_FALSE(arrival.file);
            EXPECT_TRUE(local.files().isEmpty());
        }
        EXPECT_TRUE(log.containsPrefix("send", QStringLiteral("sent a %1, %2 bytes, ")
                                                   .arg(SentKinds::rawValue(row.kind))
                                                   .arg(payload.size())));
        EXPECT_TRUE(log.containsPrefix("receive", QStringLiteral("received a %1 from Desk, %2 bytes, ")
                                                      .arg(SentKinds::rawValue(row.kind))
                                                      .arg(payload.size())));
    }
    if (row.receiveLine) {
        EXPECT_TRUE(log.contains("receive", QString::fromUtf8(row.receiveLine)))
            << log.messages("receive").join(u'\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TransferOutcome,
    ::testing::Values(
        OutcomeRow{"acceptedScreenshot", SentKind::screenshot, &picture, false, AppInfo::maxScreenshotBytes, false, false,
                   std::nullopt, nullptr},
        OutcomeRow{"acceptedText", SentKind::text, &someText, false, AppInfo::maxScreenshotBytes, false, false, std::nullopt,
                   nullptr},
        OutcomeRow{"notFromThePairedComputer", SentKind::screenshot, &picture, true, AppInfo::maxScreenshotBytes, false,
                   false, RefusalReason::notPaired, "refused a send: not from the paired Mac"},
        OutcomeRow{"noLongerPaired", SentKind::text, &someText, false, AppInfo::maxScreenshotBytes, false, true,
                   RefusalReason::notPaired, "refused a send: not from the paired Mac"},
        OutcomeRow{"tooBig", SentKind::text, &someText, false, 5, false, false, RefusalReason::tooBig,
                   "refused a text: 22 bytes is over the limit"},
        OutcomeRow{"notAPNG", SentKind::screenshot, &notAPicture, false, AppInfo::maxScreenshotBytes, false, false,
                   RefusalReason::notPNG, nullptr},
        OutcomeRow{"emptyScreenshot", SentKind::screenshot, &nothing, false, AppInfo::maxScreenshotBytes, false,
                   false, RefusalReason::notPNG, nullptr},
        OutcomeRow{"textNotUtf8", SentKind::text, &notUtf8, false, AppInfo::maxScreenshotBytes, false, false,
                   RefusalReason::notText, "refused a text: empty or not UTF-8"},
        OutcomeRow{"textWithASurrogate", SentKind::text, &surrogate, false, AppInfo::maxScreenshotBytes, false, false,
                   RefusalReason::notText, nullptr},
        OutcomeRow{"textCutMidCharacter", SentKind::text, &cutSequence, false, AppInfo::maxScreenshotBytes, false,
                   false, RefusalReason::notText, nullptr},
        OutcomeRow{"emptyText", SentKind::text, &nothing, false, AppInfo::maxScreenshotBytes, false, false,
                   RefusalReason::notText, nullptr},
        OutcomeRow{"saveFailed", SentKind::screenshot, &picture, false, AppInfo::maxScreenshotBytes, true, false,
                   RefusalReason::saveFailed, "could not save a screenshot: could not create the folder"},
        OutcomeRow{"textSaveFailed", SentKind::text, &someText, false, AppInfo::maxScreenshotBytes, true, false,
                   RefusalReason::saveFailed, "could not save a text: could not create the folder"}),
    RowName());

// ---- large payloads ----

TEST(TransferSize, ATextAtTheLimitArrivesWhole)
{
    LocalReceiver local(senderID, pairingKey);
    // Both ends get the same generous time, a guard only (under the test's own limit): on a loaded
    // machine the largest text takes a while through both ends of one event loop.
    constexpr double guard = 100.0;
    local.make(AppInfo::maxScreenshotBytes, guard);
    local.start();
    QByteArray payload(AppInfo::maxScreenshotBytes, 'a');
    for (qsizetype i = 0; i < payload.size(); i += 4099)
        payload[i] = char('a' + i % 26);
    const std::optional<TransferError> result = sendNow(local, payload, SentKind::text, senderID, pairingKey, guard);
    EXPECT_EQ(result, std::nullopt) << describe(result);
    ASSERT_EQ(local.received.size(), 1);
    EXPECT_TRUE(local.received.first().data == payload);
}

TEST(TransferSize, ATextAtTheLimitReachesAReceiverInAnotherProcess)
{
    // Apart, each end has its own event loop: a side that stops reading is not rescued by the other
    // side's events, as it can be when both share one loop.
    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The receiver gives the whole payload one read, as long as the sender's whole send: the app's
    // 30 s is what a real link gets, and a busy machine with sanitizers may need more for 50 MiB.
    const double sendSeconds = 60.0;
    receiver.start(QStringLiteral(KELVANDRUM_RECEIVER_PROCESS),
                   {QString::fromLatin1(pairingKey.toHex()), senderID, QString::number(sendSeconds)});
    const auto nextLine = [&receiver] {
        spinUntil([&receiver] { return receiver.canReadLine() || receiver.state() == QProcess::NotRunning; },
                  std::chrono::seconds(60));
        return receiver.readLine().trimmed();
    };
    const QByteArray portLine = nextLine();
    ASSERT_TRUE(portLine.startsWith("port ")) << portLine.toStdString();
    const Endpoint to{QHostAddress(QHostAddress::LocalHost), quint16(portLine.mid(5).toUInt())};

    const QByteArray payload(AppInfo::maxScreenshotBytes, 't');
    const std::optional<TransferError> result = await(
        sendOutcome(ScreenshotSender::send(payload, SentKind::text, to, pairingKey, senderID, sendSeconds)),
        std::chrono::seconds(90));
    EXPECT_EQ(result, std::nullopt) << describe(result);
    if (!result) {
        EXPECT_EQ(nextLine(), QByteArray("received text ") + QByteArray::number(payload.size()));
    }
    receiver.closeWriteChannel();
    EXPECT_TRUE(receiver.waitForFinished(10'000));
}

// ---- refusals before the payload, while the sender is still writing ----

TEST(TransferRefusal, ATooBigPayloadIsRefusedWhileTheSenderIsStillWriting)
{
    LocalReceiver local(senderID, pairingKey);
    local.make(1'048'576);
    local.start();
    LogCapture log;
    const QByteArray payload(20 * 1'048'576, 'k');
    const std::optional<TransferError> result = sendNow(local, payload, SentKind::text);
    EXPECT_EQ(result, std::optional(TransferError::refused(RefusalReason::tooBig))) << describe(result);
    EXPECT_TRUE(log.contains("receive", "refused a text: 20971520 bytes is over the limit"));
    EXPECT_TRUE(log.contains("send", "the paired Mac refused the text: too big"));
    EXPECT_FALSE(log.contains("send", "send failed: no answer"));
    EXPECT_TRUE(local.received.isEmpty());
}

TEST(TransferRefusal, AStrangerIsRefusedWhileItIsStillWriting)
{
    LocalReceiver local(senderID, pairingKey);
    local.start();
    const std::optional<TransferError> result = sendNow(local, QByteArray(20 * 1'048'576, 'k'), SentKind::text,
                                                        strangerID);
    EXPECT_EQ(result, std::optional(TransferError::refused(RefusalReason::notPaired))) << describe(result);
}

// ---- failures that leave nothing behind ----

TEST(TransferFailure, ASenderWithAnotherKeyCannotConnect)
{
    LocalReceiver local(senderID, pairingKey);
    local.start();
    LogCapture log;
    const std::optional<TransferError> result = sendNow(local, picture(), SentKind::screenshot, senderID, otherKey);
    EXPECT_EQ(result, std::optional(TransferError(TransferError::Case::unreachable))) << describe(result);
    EXPECT_TRUE(log.contains("send", "send failed: could not connect"));
    EXPECT_TRUE(spinUntil([&] { return log.contains("receive", "refused a connection that did not hold the key"); }));
    EXPECT_TRUE(local.received.isEmpty());
    EXPECT_TRUE(local.files().isEmpty());
}

TEST(TransferFailure, AReceiverGoneMidTransferLeavesNoFile)
{
    LocalReceiver local(senderID, pairingKey);
    local.start();
    LogCapture log;
    const QByteArray payload = makePng(1600, 1200);
    QCoro::Task<std::optional<TransferError>> sending = sendOutcome(
        ScreenshotSender::send(payload, SentKind::screenshot, local.endpoint(), pairingKey, senderID, 15.0));
    ASSERT_TRUE(spinUntil([&] { return local.receiver->transfersInProgress() == 1; }));
    local.receiver.reset(); // as if its process were killed: every connection goes with it
    const std::optional<TransferError> result = await(std::move(sending));
    EXPECT_EQ(result, std::optional(TransferError(TransferError::Case::unreachable))) << describe(result);
    EXPECT_TRUE(local.received.isEmpty());
    EXPECT_TRUE(local.files().isEmpty()) << local.files().join(u',').toStdString();
}

// ---- what a peer holding the key may send by hand ----

// Opens a connection to the receiver, sends the header frame and then the given bytes (as far as
// the receiver lets them go).
std::unique_ptr<SecureConnection> sendByHand(const LocalReceiver &to, QJsonObject header, QByteArray payload = {})
{
    std::unique_ptr<SecureConnection> connection =
        await(SecureConnection::connect(to.endpoint(), pairingKey, 5.0));
    if (outcomeOf(connection->sendFrame(header, 5.0)).done && !payload.isEmpty())
        outcomeOf(connection->sendBytes(payload, 5.0));
    return connection;
}

std::optional<ScreenshotAnswer> answerOf(SecureConnection &connection)
{
    const Outcome<QByteArray> frame = outcomeOf(connection.receiveFrameData(5.0));
    if (!frame.value)
        return std::nullopt;
    return ScreenshotAnswer::fromJson(FrameCodec::decodeObject(*frame.value));
}

QJsonObject header(QJsonValue v, QJsonValue kind, QJsonValue bytes, QJsonValue from = senderID)
{
    return QJsonObject{{"v", v}, {"kind", kind}, {"bytes", bytes}, {"from", from}};
}

struct HeaderRow {
    const char *name;
    QJsonObject (*header)();
    QByteArray payload;
    std::optional<QString> answer; // the refusal's wire code; none: closed without an answer
    const char *receiveLine;
};

class HandMadeHeader : public ::testing::TestWithParam<HeaderRow>
{
};

TEST_P(HandMadeHeader, IsAnsweredOrClosedBeforeAnyPayloadIsKept)
{
    const HeaderRow &row = GetParam();
    LocalReceiver local(senderID, pairingKey);
    local.make(1000);
    local.start();
    LogCapture log;
    std::unique_ptr<SecureConnection> connection = sendByHand(local, row.header(), row.payload);
    const std::optional<ScreenshotAnswer> answer = answerOf(*connection);
    if (row.answer) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, (ScreenshotAnswer{false, row.answer}));
    } else {
        EXPECT_FALSE(answer);
    }
    connection.reset();
    EXPECT_TRUE(spinUntil([&] { return log.contains("receive", QString::fromUtf8(row.receiveLine)); }))
        << log.messages("receive").join(u'\n').toStdString();
    EXPECT_TRUE(local.received.isEmpty());
    EXPECT_TRUE(local.files().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HandMadeHeader,
    ::testing::Values(
        HeaderRow{"version2", [] { return header(2, "text", 3); }, "abc", std::nullopt,
                  "closed a connection: unknown version or kind"},
        HeaderRow{"unknownKind", [] { return header(1, "image", 3); }, "abc", std::nullopt,
                  "closed a connection: unknown version or kind"},
        HeaderRow{"fractionalBytes", [] { return header(1, "text", 2.5); }, "abc", std::nullopt,
                  "closed a connection: no readable header"},
        HeaderRow{"bytesAsText", [] { return header(1, "text", "3"); }, "abc", std::nullopt,
                  "closed a connection: no readable header"},
        HeaderRow{"negativeBytes", [] { return header(1, "text", -1); }, {}, QStringLiteral("too-big"),
                  "refused a text: -1 bytes is over the limit"},
        HeaderRow{"hugeBytes", [] { return header(1, "screenshot", 9007199254740991.0); }, {},
                  QStringLiteral("too-big"), "refused a screenshot: 9007199254740991 bytes is over the limit"},
        HeaderRow{"bytesTwoToThe53", [] { return header(1, "screenshot", QJsonValue(qint64(1) << 53)); }, {},
                  QStringLiteral("too-big"), "refused a screenshot: 9007199254740992 bytes is over the limit"},
        HeaderRow{"bytesLargestIn64Bits",
                  [] { return header(1, "text", QJsonValue(std::numeric_limits<qint64>::max())); }, {},
                  QStringLiteral("too-big"), "refused a text: 9223372036854775807 bytes is over the limit"},
        HeaderRow{"oneOverTheLimit", [] { return header(1, "text", 1001); }, "abc", QStringLiteral("too-big"),
                  "refused a text: 1001 bytes is over the limit"},
        HeaderRow{"payloadCutShort", [] { return header(1, "text", 999); }, QByteArray(998, 'a'), std::nullopt,
                  "text from Desk did not arrive whole"}),
    RowName());

TEST(TransferFailure, AYesThatCannotBeSentLeavesNothingBehind)
{
    LocalReceiver local(senderID, pairingKey);
    local.start();
    LogCapture log;
    // The sender hangs up right after its last byte, as one whose time ran out does: the receiver's
    // yes finds the connection gone.
    const QByteArray payload = makePng(1600, 1200);
    std::unique_ptr<SecureConnection> connection =
        sendByHand(local, header(1, "screenshot", qint64(payload.size())), payload);
    connection->close();
    EXPECT_TRUE(spinUntil([&] { return local.receiver->transfersInProgress() == 0; }));
    EXPECT_TRUE(log.contains("receive", "could not send the answer: dropped the screenshot from Desk"))
        << log.messages("receive").join(u'\n').toStdString();
    EXPECT_EQ(log.messages("receive").filter(QStringLiteral("could not send the answer")).size(), 1);
    EXPECT_TRUE(local.received.isEmpty());
    EXPECT_TRUE(local.files().isEmpty()) << local.files().join(u',').toStdString();
}

TEST(TransferFailure, APayloadCutOffHalfwayLeavesNoScratchFile)
{
    LocalReceiver local(senderID, pairingKey);
    local.start();
    LogCapture log;
    const qint64 size = 8 * 1'048'576;
    std::unique_ptr<SecureConnection> connection =
        sendByHand(local, header(1, "text", size), QByteArray(size / 2, 'h'));
    // Half of it is on its way to disk before the sender goes.
    ASSERT_TRUE(spinUntil([&] { return !local.files().isEmpty(); }));
    connection.reset();
    EXPECT_TRUE(spinUntil([&] { return log.contains("receive", "text from Desk did not arrive whole"); }));
    EXPECT_TRUE(local.files().isEmpty()) << local.files().join(u',').toStdString();
    EXPECT_TRUE(local.received.isEmpty());
}

// The receiver goes (a quit) while a payload is on its way to disk: its scratch file goes with it,
// at once, for after a quit nothing of the transfer ever runs again.
TEST(TransferFailure, AReceiverGoneMidPayloadTakesItsScratchFileAlong)
{
    LocalReceiver local(senderID, pairingKey);
    local.start();
    const qint64 size = 8 * 1'048'576;
    std::unique_ptr<SecureConnection> connection =
        sendByHand(local, header(1, "text", size), QByteArray(size / 2, 'h'));
    ASSERT_TRUE(spinUntil([&] { return !local.files().isEmpty(); }));
    local.receiver.reset();
    EXPECT_TRUE(local.files().isEmpty()) << local.files().join(u',').toStdString();
    // The transfer's coroutine wakes to its closed connection and ends.
    connection.reset();
    settle();
    QThreadPool::globalInstance()->waitForDone(10'000);
    EXPECT_TRUE(local.files().isEmpty()) << local.files().join(u',').toStdString();
}

// Holds the thread that logs a line starting with `prefix` until let go: here the worker that has
// just published a picture, before its job ends. One at a time.
class HoldAtLogLine final
{
public:
    explicit HoldAtLogLine(QString prefix) : m_prefix(std::move(prefix))
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&handler);
    }
    ~HoldAtLogLine()
    {
        letGo();
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    HoldAtLogLine(const HoldAtLogLine &) = delete;
    HoldAtLogLine &operator=(const HoldAtLogLine &) = delete;

    bool reached() const { return m_reached; }
    void letGo()
    {
        if (!m_letGo.exchange(true))
            m_release.release();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        HoldAtLogLine *self = s_current;
        if (!self)
            return;
        if (self->m_previous)
            self->m_previous(type, context, message);
        if (message.startsWith(self->m_prefix) && !self->m_reached.exchange(true))
            self->m_release.acquire();
    }

    static inline HoldAtLogLine *s_current = nullptr;
    QString m_prefix;
    QtMessageHandler m_previous = nullptr;
    std::atomic<bool> m_reached{false};
    std::atomic<bool> m_letGo{false};
    QSemaphore m_release;
};

// The receiver goes after the picture was published but before its answer: the sender heard no
// yes and keeps its copy, so the picture goes too.
TEST(TransferFailure, AReceiverGoneBeforeItsAnswerLeavesNoPicture)
{
    LocalReceiver local(senderID, pairingKey);
    local.start();
    LogCapture log;
    const QByteArray payload = makePng(1600, 1200);
    HoldAtLogLine published(QStringLiteral("saved a screenshot"));
    std::unique_ptr<SecureConnection> connection =
        sendByHand(local, header(1, "screenshot", qint64(payload.size())), payload);
    ASSERT_TRUE(spinUntil([&] { return published.reached(); }));
    // No turn of the event loop between: the transfer cannot have answered.
    published.letGo();
    local.receiver.reset();
    EXPECT_TRUE(local.files().isEmpty()) << local.files().join(u',').toStdString();
    EXPECT_FALSE(answerOf(*connection));
    // The transfer's coroutine wakes, finds the receiver gone and ends.
    settle();
    QThreadPool::globalInstance()->waitForDone(10'000);
    EXPECT_TRUE(local.files().isEmpty()) << local.files().join(u',').toStdString();
    EXPECT_TRUE(local.received.isEmpty());
}

// ---- big payloads go to disk as they arrive ----

TEST(TransferSize, A50MiBPictureAndTextArriveWholeWhileTheReceiversMemoryStaysFlat)
{
    // The receiver runs apart, so that its peak resident size is its own. The sanitizer's quarantine
    // keeps freed memory resident on purpose; it is kept small so the figure shows the receiver's.
    QProcess receiver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=4"));
    receiver.setProcessEnvironment(environment);
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The receiver gives each whole payload one read, as long as the sender's whole send: the app's
    // 30 s is what a real link gets, and a busy machine with sanitizers may need more for 50 MiB.
    // What is checked here is that both arrive whole with the memory flat, not how fast.
    const double sendSeconds = 120.0;
    receiver.start(QStringLiteral(KELVANDRUM_RECEIVER_PROCESS),
                   {QString::fromLatin1(pairingKey.toHex()), senderID, QString::number(sendSeconds)});
    const auto nextLine = [&receiver] {
        spinUntil([&receiver] { return receiver.canReadLine() || receiver.state() == QProcess::NotRunning; },
                  std::chrono::seconds(120));
        return receiver.readLine().trimmed();
    };
    const QByteArray portLine = nextLine();
    ASSERT_TRUE(portLine.startsWith("port ")) << portLine.toStdString();
    const Endpoint to{QHostAddress(QHostAddress::LocalHost), quint16(portLine.mid(5).toUInt())};
    const qint64 before = statusBytes("VmRSS:", receiver.processId());
    ASSERT_GT(before, 0);

    const QByteArray text = [] {
        QByteArray letters(AppInfo::maxScreenshotBytes, 'a');
        for (qsizetype i = 0; i < letters.size(); i += 4099)
            letters[i] = char('a' + i % 26);
        return letters;
    }();
    const QByteArray picture = noisePng(AppInfo::maxScreenshotBytes - 1'048'576);
    ASSERT_GT(picture.size(), 48 * 1'048'576);
    ASSERT_LE(picture.size(), AppInfo::maxScreenshotBytes);
    for (const auto &[kind, payload] : {std::pair{SentKind::screenshot, &picture}, std::pair{SentKind::text, &text}}) {
        const std::optional<TransferError> result =
            await(sendOutcome(ScreenshotSender::send(*payload, kind, to, pairingKey, senderID, sendSeconds)),
                  std::chrono::seconds(180));
        EXPECT_EQ(result, std::nullopt) << describe(result);
        if (result)
            continue;
        EXPECT_EQ(nextLine(), QByteArray("received ") + SentKinds::rawValue(kind).toLatin1() + ' '
                                  + QByteArray::number(payload->size()));
        EXPECT_EQ(nextLine(), "sha256 " + QCryptographicHash::hash(*payload, QCryptographicHash::Sha256).toHex());
    }
    const qint64 peak = statusBytes("VmHWM:", receiver.processId());
    EXPECT_LT(peak - before, qint64(32'000'000)) << "before " << before << ", peak " << peak;
    receiver.closeWriteChannel();
    EXPECT_TRUE(receiver.waitForFinished(10'000));
}

TEST(TransferLimits, TransfersBeyondTheCapAreClosedWithoutAnswer)
{
    LocalReceiver local(senderID, pairingKey);
    local.make(1000, 5.0, 2);
    local.start();
    LogCapture log;
    // Two transfers that announce a payload and then send nothing keep their places.
    std::unique_ptr<SecureConnection> first = sendByHand(local, header(1, "text", 100));
    std::unique_ptr<SecureConnection> second = sendByHand(local, header(1, "text", 100));
    ASSERT_TRUE(spinUntil([&] { return local.receiver->transfersInProgress() == 2; }));
    std::unique_ptr<SecureConnection> third = sendByHand(local, header(1, "text", 3), "abc");
    EXPECT_FALSE(answerOf(*third));
    EXPECT_TRUE(log.contains("receive", "closed a connection: too many transfers at once"));

    // Once one ends, a new transfer gets through again.
    first.reset();
    ASSERT_TRUE(spinUntil([&] { return local.receiver->transfersInProgress() == 1; }));
    std::unique_ptr<SecureConnection> fourth = sendByHand(local, header(1, "text", 3), "abc");
    EXPECT_EQ(answerOf(*fourth), (ScreenshotAnswer{true, std::nullopt}));
    second.reset();
}

// ---- starting and stopping ----

TEST(ReceiverStartTest, NeedsAPairingAndItsKey)
{
    LocalReceiver local(senderID, pairingKey);
    local.make();
    LogCapture log;

    local.keys.remove(senderID);
    EXPECT_EQ(await(local.receiver->start()), ReceiverStart::notStarted());
    EXPECT_TRUE(log.contains("receive", "not listening: no key for the paired Mac"));

    local.settings->setPairedMac(std::nullopt);
    EXPECT_EQ(await(local.receiver->start()), ReceiverStart::notStarted());
    EXPECT_TRUE(log.contains("receive", "not listening: no paired Mac"));
    EXPECT_FALSE(local.receiver->listeningPort());
}

TEST(ReceiverStartTest, AFailingKeyStoreMeansNotListening)
{
    LocalReceiver local(senderID, pairingKey);
    FailingKeyStore failing;
    ScreenshotReceiver receiver(*local.settings, failing, local.store, 0, 1000, nullptr, 5.0, {},
                                QHostAddress(QHostAddress::LocalHost));
    LogCapture log;
    EXPECT_EQ(await(receiver.start()), ReceiverStart::keyUnreadable());
    EXPECT_TRUE(log.contains("receive", "not listening: the key could not be read"));
}

TEST(ReceiverStartTest, ARestartReplacesTheListenerAndAStopForGoodLasts)
{
    LocalReceiver local(senderID, pairingKey);
    LogCapture log;
    const Endpoint first = local.start();
    EXPECT_EQ(local.receiver->listeningPort(), first.port);
    EXPECT_TRUE(log.contains("receive", "listening for screenshots from Desk"));

    const ReceiverStart again = await(local.receiver->restart());
    ASSERT_EQ(again.kind(), ReceiverStart::Case::started);
    EXPECT_EQ(local.receiver->listeningPort(), again.port());
    if (again.port() != first.port) {
        EXPECT_EQ(outcomeOf(SecureConnection::connect(first, pairingKey, 5.0)).error,
                  SecureChannelError::Case::unreachable);
    }

    local.receiver->stop();
    EXPECT_FALSE(local.receiver->listeningPort());
    EXPECT_EQ(await(local.receiver->start()).kind(), ReceiverStart::Case::started);

    local.receiver->stop(true);
    log.clear();
    EXPECT_EQ(await(local.receiver->start()), ReceiverStart::notStarted());
    EXPECT_TRUE(log.messages("receive").isEmpty()) << log.messages("receive").join(u'\n').toStdString();
}

// A key store whose first read gives the key it held then, but only once the test lets it go: a
// keyring that answers slowly while a new pairing replaces the key.
class SlowFirstReadKeyStore final : public KeyStore
{
public:
    explicit SlowFirstReadKeyStore(KeyStore &inner) : m_inner(inner) {}

    void save(const QByteArray &key, const QString &account) override { m_inner.save(key, account); }
    std::optional<QByteArray> key(const QString &account) override
    {
        std::optional<QByteArray> read = m_inner.key(account);
        if (!m_first.exchange(false))
            return read;
        m_reading.release();
        m_letGo.acquire();
        return read;
    }
    void remove(const QString &account) override { m_inner.remove(account); }

    bool firstReadUnderWay() { return m_reading.try_acquire(); }
    void letGo() { m_letGo.release(); }

private:
    KeyStore &m_inner;
    std::atomic<bool> m_first{true};
    std::binary_semaphore m_reading{0};
    std::binary_semaphore m_letGo{0};
};

// Of two starts that overlap, the one begun last wins, even when the first ends after it: after a
// new pairing the receiver never listens with the old key. A stop wins over a start under way.
TEST(ReceiverStartTest, TheStartBegunLastWins)
{
    for (const bool stopInstead : {false, true}) {
        SCOPED_TRACE(stopInstead ? "a stop comes second" : "a start comes second");
        LocalReceiver local(senderID, pairingKey);
        SlowFirstReadKeyStore keys(local.keys);
        ScreenshotReceiver receiver(*local.settings, keys, local.store, 0, 1000, nullptr, 5.0, {},
                                    QHostAddress(QHostAddress::LocalHost));

        QCoro::Task<ReceiverStart> first = receiver.start(); // reads the old key, slowly
        ASSERT_TRUE(spinUntil([&] { return keys.firstReadUnderWay(); }));
        local.keys.save(otherKey, senderID); // the new pairing's key
        std::optional<ReceiverStart> second;
        if (stopInstead)
            receiver.stop();
        else
            second = await(receiver.start());
        keys.letGo();

        EXPECT_EQ(await(std::move(first)), ReceiverStart::notStarted());
        if (stopInstead) {
            EXPECT_FALSE(receiver.listeningPort());
            continue;
        }
        ASSERT_EQ(second->kind(), ReceiverStart::Case::started);
        EXPECT_EQ(receiver.listeningPort(), second->port());
        const Endpoint listening{QHostAddress(QHostAddress::LocalHost), second->port()};
        EXPECT_FALSE(outcomeOf(SecureConnection::connect(listening, otherKey, 5.0)).error);
        EXPECT_TRUE(outcomeOf(SecureConnection::connect(listening, pairingKey, 5.0)).error);
    }
}

TEST(ReceiverStartTest, AStopForGoodDropsATransferUnderWay)
{
    LocalReceiver local(senderID, pairingKey);
    local.start();
    LogCapture log;
    std::unique_ptr<SecureConnection> connection = sendByHand(local, header(1, "text", 3));
    ASSERT_TRUE(spinUntil([&] { return local.receiver->transfersInProgress() == 1; }));
    local.receiver->stop(true);
    outcomeOf(connection->sendBytes("abc", 5.0));
    EXPECT_EQ(answerOf(*connection), (ScreenshotAnswer{false, QStringLiteral("save-failed")}));
    EXPECT_TRUE(log.contains("receive", "dropped a text: the receiver is stopped for good"));
    EXPECT_TRUE(local.received.isEmpty());
}

// Stopped for good (an uninstall moves the received folder to the Trash right after): a transfer
// under way is answered "save-failed", its scratch file is gone once the stop returns, and nothing
// makes the folder again, whether the stop came before its header or halfway through its payload.
struct StopForGoodRow {
    const char *name;
    qint64 sentBeforeTheStop; // of the payload; none: the header too comes after the stop
};

class StopForGood : public ::testing::TestWithParam<StopForGoodRow>
{
};

TEST_P(StopForGood, WritesNothingMoreAndNeverMakesTheFolderAgain)
{
    const StopForGoodRow &row = GetParam();
    LocalReceiver local(senderID, pairingKey);
    local.start();
    LogCapture log;
    const qint64 size = 4 * 1'048'576;
    const QJsonObject head = header(1, "text", size);
    std::unique_ptr<SecureConnection> connection;
    if (row.sentBeforeTheStop < 0) {
        connection = await(SecureConnection::connect(local.endpoint(), pairingKey, 5.0));
        ASSERT_TRUE(spinUntil([&] { return local.receiver->transfersInProgress() == 1; }));
    } else {
        connection = sendByHand(local, head, QByteArray(row.sentBeforeTheStop, 'h'));
        ASSERT_TRUE(spinUntil([&] { return !local.files().isEmpty(); }));
    }
    local.receiver->stop(true);
    EXPECT_TRUE(local.files().isEmpty()) << local.files().join(u',').toStdString();
    // What an uninstall does next.
    ASSERT_TRUE(QDir(local.folder()).removeRecursively());

    if (row.sentBeforeTheStop < 0) {
        ASSERT_TRUE(outcomeOf(connection->sendFrame(head, 5.0)).done);
    }
    // The rest, as far as the receiver lets it go.
    outcomeOf(connection->sendBytes(QByteArray(size - std::max<qint64>(row.sentBeforeTheStop, 0), 'h'), 5.0));
    EXPECT_EQ(answerOf(*connection), (ScreenshotAnswer{false, QStringLiteral("save-failed")}));
    connection.reset();
    EXPECT_TRUE(spinUntil([&] { return local.receiver->transfersInProgress() == 0; }));
    EXPECT_TRUE(log.contains("receive", "dropped a text: the receiver is stopped for good"));
    QThreadPool::globalInstance()->waitForDone(10'000);
    EXPECT_FALSE(QFileInfo::exists(local.folder()));
    EXPECT_TRUE(local.received.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, StopForGood,
                         ::testing::Values(StopForGoodRow{"beforeTheHeader", -1},
                                           StopForGoodRow{"halfwayThroughThePayload", 2 * 1'048'576}),
                         RowName());

TEST(ReceiverStartTest, AdvertisesOneServiceUnderTheDeviceID)
{
    LocalReceiver local(senderID, pairingKey);
    FakeAdvertising advertising;
    ScreenshotReceiver receiver(*local.settings, local.keys, local.store, 0, 1000, &advertising, 5.0, {},
                                QHostAddress(QHostAddress::LocalHost));
    await(receiver.start());
    const ReceiverStart second = await(receiver.start());
    EXPECT_EQ(advertising.live(), 1);
    ASSERT_FALSE(advertising.made.isEmpty());
    const FakeAdvertisement *live = advertising.made.last();
    ASSERT_TRUE(live);
    const QString deviceID = local.settings->deviceID();
    EXPECT_EQ(live->service,
              (BonjourService{deviceID, QStringLiteral("_kelvandrum._tcp"),
                              {{QStringLiteral("id"), deviceID}, {QStringLiteral("name"), ScreenshotReceiver::computerName()}}}));
    EXPECT_EQ(live->port, second.port());
    receiver.stop();
    EXPECT_EQ(advertising.live(), 0);
}

TEST(ReceiverStartTest, AConnectionAfterTheReceiverIsGoneIsClosed)
{
    LocalReceiver local(senderID, pairingKey);
    local.start();
    local.receiver.reset();
    EXPECT_TRUE(outcomeOf(SecureConnection::connect(local.endpoint(), pairingKey, 5.0)).error);
}

} // namespace
