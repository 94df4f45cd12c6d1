#include "link/SecureConnection.h"

#include "LogCapture.h"
#include "SecureLinkHelpers.h"
#include "TestAsync.h"
#include "RowName.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelvandrum;
using namespace kelvandrum::test;
using Case = SecureChannelError::Case;

namespace {

const QByteArray sharedKey(32, '\x5a');
const QByteArray otherKey(32, '\x3c');

// A time-out that no operation here may reach: one that must end for another reason is given it,
// and the check is that it ended before it. Wall-clock bounds tighter than this fail on a loaded
// machine without telling anything.
constexpr double longTimeout = 30.0;
constexpr qint64 longTimeoutMs = qint64(longTimeout * 1000);
constexpr std::chrono::seconds pastTheLongTimeout(60);

QByteArray frameHeader(quint32 length)
{
    QByteArray header(4, '\0');
    header[0] = char(length >> 24);
    header[1] = char(length >> 16);
    header[2] = char(length >> 8);
    header[3] = char(length);
    return header;
}

// A message type of the kind the channel decodes: one required whole-number key.
struct Ping {
    qint64 n = 0;
    QJsonObject toJson() const { return QJsonObject{{QStringLiteral("n"), n}}; }
    static std::optional<Ping> fromJson(const QJsonObject &json)
    {
        const std::optional<std::int64_t> n = Json::wholeNumber(json.value(QStringLiteral("n")));
        if (!n)
            return std::nullopt;
        return Ping{*n};
    }
};

// Two ends of one real TLS connection over 127.0.0.1.
class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.start();
        auto connected = outcomeOf(SecureConnection::connect(server.endpoint(), sharedKey, 5.0));
        ASSERT_FALSE(connected.error) << SecureChannelError::caseName(*connected.error);
        client = std::move(*connected.value);
        accepted = server.take();
        ASSERT_TRUE(accepted);
    }
    void TearDown() override
    {
        if (client)
            client->close();
        if (accepted)
            accepted->close();
    }

    LocalListener server{sharedKey};
    std::unique_ptr<SecureConnection> client;
    std::unique_ptr<SecureConnection> accepted;
};

TEST_F(LinkTest, CarriesFramesAndRawBytesBothWays)
{
    auto sent = outcomeOf(client->sendFrame(Ping{7}, 5.0));
    ASSERT_TRUE(sent.done);
    auto ping = outcomeOf(accepted->receiveFrame<Ping>(5.0));
    ASSERT_TRUE(ping.value);
    EXPECT_EQ(ping.value->n, 7);

    // Several chunks' worth, with a tail that does not fill a whole chunk.
    QByteArray payload(3 * SecureConnection::chunkBytes + 5, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 31 + 7);
    auto sendTask = accepted->sendBytes(payload, 10.0);
    auto received = outcomeOf(client->receiveBytes(payload.size(), 10.0));
    ASSERT_TRUE(received.value);
    EXPECT_TRUE(*received.value == payload);
    EXPECT_TRUE(outcomeOf(std::move(sendTask)).done);

    auto answer = outcomeOf(accepted->sendFrame(QJsonObject{{QStringLiteral("ok"), true}}, 5.0));
    ASSERT_TRUE(answer.done);
    auto object = outcomeOf(client->receiveFrame<QJsonObject>(5.0));
    ASSERT_TRUE(object.value);
    EXPECT_EQ(*object.value, (QJsonObject{{QStringLiteral("ok"), true}}));
}

TEST_F(LinkTest, AReadOfBytesAlreadyWaitingStillGivesTheEventLoopATurn)
{
    ASSERT_TRUE(outcomeOf(accepted->sendBytes(QByteArray(4096, 'w'), 5.0)).done);
    // Once the first byte is in, the rest is read ahead by the socket.
    ASSERT_TRUE(outcomeOf(client->receiveBytes(1, 5.0)).value);
    spinUntil([] { return false; }, std::chrono::milliseconds(200));
    for (int piece = 0; piece < 3; ++piece) {
        QCoro::Task<QByteArray> reading = client->receiveBytes(1000, 5.0);
        // Not finished within the call: a reader of a long payload would otherwise hold the thread
        // from one piece to the next while the socket has bytes for it.
        EXPECT_FALSE(reading.isReady()) << "piece " << piece;
        EXPECT_EQ(outcomeOf(std::move(reading)).value, std::optional(QByteArray(1000, 'w')));
    }
    char into[1000];
    QCoro::Task<void> streaming = client->receiveInto(into, sizeof into, 5.0);
    EXPECT_FALSE(streaming.isReady());
    ASSERT_TRUE(outcomeOf(std::move(streaming)).done);
    EXPECT_EQ(QByteArray(into, sizeof into), QByteArray(sizeof into, 'w'));
}

// A streamed read fills the whole buffer it was given, over several chunks, and takes no byte
// more: what follows is the next read's.
TEST_F(LinkTest, AStreamedReadFillsAllItWasAskedFor)
{
    QByteArray payload(2 * SecureConnection::chunkBytes + 5, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 13 + 1);
    QCoro::Task<void> sending = accepted->sendBytes(payload + "tail", 10.0);
    QByteArray into(payload.size(), '\0');
    ASSERT_TRUE(outcomeOf(client->receiveInto(into.data(), into.size(), 10.0)).done);
    EXPECT_TRUE(into == payload);
    EXPECT_EQ(outcomeOf(client->receiveBytes(4, 5.0)).value, std::optional(QByteArray("tail")));
    EXPECT_TRUE(outcomeOf(std::move(sending)).done);
}

TEST_F(LinkTest, ZeroOrNegativeCountReadsNothing)
{
    ASSERT_TRUE(outcomeOf(accepted->sendBytes("abc", 5.0)).done);
    for (qint64 count : {qint64(0), qint64(-4)}) {
        auto empty = outcomeOf(client->receiveBytes(count, 0.0));
        ASSERT_TRUE(empty.value);
        EXPECT_TRUE(empty.value->isEmpty());
    }
    auto rest = outcomeOf(client->receiveBytes(3, 5.0));
    ASSERT_TRUE(rest.value);
    EXPECT_EQ(*rest.value, QByteArray("abc"));
}

TEST_F(LinkTest, FrameOfExactlyTheLimitIsReadWhole)
{
    const QByteArray payload(AppInfo::maxFrameBytes, 'x');
    ASSERT_TRUE(outcomeOf(accepted->sendBytes(frameHeader(quint32(payload.size())) + payload + "tail", 5.0)).done);
    auto frame = outcomeOf(client->receiveFrameData(5.0));
    ASSERT_TRUE(frame.value);
    EXPECT_EQ(frame.value->size(), AppInfo::maxFrameBytes);
    auto tail = outcomeOf(client->receiveBytes(4, 5.0));
    ASSERT_TRUE(tail.value);
    EXPECT_EQ(*tail.value, QByteArray("tail"));
}

TEST_F(LinkTest, OversizedMessageIsRefusedBeforeAnythingIsSent)
{
    const QJsonObject big{{QStringLiteral("text"), QString(int(AppInfo::maxFrameBytes), QLatin1Char('a'))}};
    auto refused = outcomeOf(client->sendFrame(big, 5.0));
    EXPECT_EQ(refused.error, Case::frameTooBig);
    EXPECT_FALSE(client->isClosed());

    // The other side's first frame is the one sent next: nothing of the big one went out.
    ASSERT_TRUE(outcomeOf(client->sendFrame(Ping{1}, 5.0)).done);
    auto first = outcomeOf(accepted->receiveFrame<Ping>(5.0));
    ASSERT_TRUE(first.value);
    EXPECT_EQ(first.value->n, 1);
}

TEST_F(LinkTest, UndecodableFrameLeavesTheConnectionUsable)
{
    const QByteArray frames = FrameCodec::encode(QByteArray("not json"), AppInfo::maxFrameBytes)
                              + FrameCodec::encode(QJsonObject{{QStringLiteral("m"), 1}}, AppInfo::maxFrameBytes)
                              + FrameCodec::encode(Ping{3}.toJson(), AppInfo::maxFrameBytes);
    ASSERT_TRUE(outcomeOf(accepted->sendBytes(frames, 5.0)).done);

    EXPECT_EQ(outcomeOf(client->receiveFrame<QJsonObject>(5.0)).error, Case::badFrame);
    EXPECT_EQ(outcomeOf(client->receiveFrame<Ping>(5.0)).error, Case::badFrame); // lacks "n"
    EXPECT_FALSE(client->isClosed());
    auto ping = outcomeOf(client->receiveFrame<Ping>(5.0));
    ASSERT_TRUE(ping.value);
    EXPECT_EQ(ping.value->n, 3);

    ASSERT_TRUE(outcomeOf(client->sendFrame(Ping{4}, 5.0)).done);
    auto back = outcomeOf(accepted->receiveFrame<Ping>(5.0));
    ASSERT_TRUE(back.value);
    EXPECT_EQ(back.value->n, 4);
}

TEST_F(LinkTest, SendToAPeerThatStopsReadingTimesOutAndCloses)
{
    // The peer reads nothing, so a payload far larger than its read buffer and the socket buffers
    // cannot leave.
    const QByteArray payload(32 * SecureConnection::chunkBytes, 'p');
    // Ending at all is the check: the guard of outcomeOf fails a send that hangs.
    EXPECT_EQ(outcomeOf(client->sendBytes(payload, 0.3)).error, Case::timedOut);
    EXPECT_TRUE(client->isClosed());
    EXPECT_EQ(outcomeOf(client->sendBytes("x", 5.0)).error, Case::closed);
    EXPECT_EQ(outcomeOf(client->receiveBytes(1, 5.0)).error, Case::closed);
}

QSslSocket *socketOf(SecureConnection &connection)
{
    return connection.findChild<QSslSocket *>();
}

// Bytes the system holds for this socket that the program has not taken yet.
int kernelQueued(QSslSocket *socket)
{
    int queued = 0;
    ::ioctl(int(socket->socketDescriptor()), FIONREAD, &queued);
    return queued;
}

TEST_F(LinkTest, BigSendLetsTheEventLoopTurnAndHoldsLittleAtOnce)
{
    QSslSocket *socket = socketOf(*client);
    ASSERT_TRUE(socket);
    const QByteArray payload(16 * SecureConnection::chunkBytes, 'b');
    auto sendTask = client->sendBytes(payload, 60.0);
    auto readTask = accepted->receiveBytes(payload.size(), 60.0);

    // A zero-delay timer runs between the send's steps; it sees how much the socket holds unsent.
    int ticks = 0;
    qint64 mostHeld = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (sendTask.isReady())
            return;
        ++ticks;
        mostHeld = std::max(mostHeld, socket->bytesToWrite() + socket->encryptedBytesToWrite());
    });
    tick.start(0);
    auto received = outcomeOf(std::move(readTask), std::chrono::seconds(60));
    EXPECT_TRUE(outcomeOf(std::move(sendTask), std::chrono::seconds(60)).done);
    ASSERT_TRUE(received.value);
    EXPECT_TRUE(*received.value == payload);

    // Handed over in pieces: the loop turned at least once per piece, and never held much more
    // than one piece with its TLS framing.
    EXPECT_GE(ticks, payload.size() / SecureConnection::writePieceBytes);
    EXPECT_LE(mostHeld, 2 * SecureConnection::writePieceBytes + 64 * 1024);
}

TEST_F(LinkTest, APeerThatSendsMoreThanIsReadMeetsBackPressure)
{
    QSslSocket *reader = socketOf(*client);
    ASSERT_TRUE(reader);
    const QByteArray payload(16 * SecureConnection::chunkBytes, 'm');
    auto sendTask = accepted->sendBytes(payload, 60.0);

    // Nothing reads: the reading socket fills its buffer, then the system's queue fills behind it.
    ASSERT_TRUE(spinUntil(
        [&] {
            return sendTask.isReady()
                   || (reader->bytesAvailable() >= SecureConnection::readBufferBytes && kernelQueued(reader) > 0);
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(sendTask.isReady()) << "the whole payload was taken in without being read";
    // What the socket took from the system in its last read is decrypted in one go, on top of a
    // full buffer: at most about twice the buffer, never the payload.
    EXPECT_LE(reader->bytesAvailable(), 2 * SecureConnection::readBufferBytes + 64 * 1024);

    // Reading lets the rest through.
    auto received = outcomeOf(client->receiveBytes(payload.size(), 60.0), std::chrono::seconds(60));
    ASSERT_TRUE(received.value);
    EXPECT_TRUE(*received.value == payload);
    EXPECT_TRUE(outcomeOf(std::move(sendTask)).done);
}

TEST_F(LinkTest, SendWhoseBytesWentOutSucceedsThoughThePeerClosedMeanwhile)
{
    // The peer ends its side under the program's feet: its end of stream is already waiting on
    // this socket when the send starts, and is seen in the same turn as the send's completion.
    QSslSocket *peer = socketOf(*accepted);
    ASSERT_TRUE(peer);
    ASSERT_EQ(::shutdown(int(peer->socketDescriptor()), SHUT_WR), 0);
    pollfd waiting{int(socketOf(*client)->socketDescriptor()), POLLIN | POLLRDHUP, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    ASSERT_FALSE(client->isClosed());

    auto sent = outcomeOf(client->sendBytes("answer", 5.0));
    EXPECT_TRUE(sent.done) << (sent.error ? SecureChannelError::caseName(*sent.error) : "");
    // They did go out: the peer, which still reads, gets them.
    auto received = outcomeOf(accepted->receiveBytes(6, 5.0));
    ASSERT_TRUE(received.value);
    EXPECT_EQ(*received.value, QByteArray("answer"));
}

TEST_F(LinkTest, CloseIsFinalAndHarmlessTwice)
{
    client->close();
    client->close();
    EXPECT_TRUE(client->isClosed());
    EXPECT_EQ(outcomeOf(client->sendFrame(Ping{1}, 5.0)).error, Case::closed);
    EXPECT_EQ(outcomeOf(client->receiveFrameData(5.0)).error, Case::closed);
    // The other side sees the end as soon as it reads.
    EXPECT_EQ(outcomeOf(accepted->receiveBytes(1, 5.0)).error, Case::closed);
}

TEST_F(LinkTest, BytesSentBeforeThePeerClosedAreStillRead)
{
    ASSERT_TRUE(outcomeOf(accepted->sendFrame(Ping{9}, 5.0)).done);
    accepted->close();
    ASSERT_TRUE(spinUntil([this] { return client->isClosed(); }));
    auto ping = outcomeOf(client->receiveFrame<Ping>(5.0));
    ASSERT_TRUE(ping.value);
    EXPECT_EQ(ping.value->n, 9);
}

TEST_F(LinkTest, AnswerSentBeforeThePeerClosedSurvivesAFailedPayloadWrite)
{
    // A peer that refuses after the header: it answers and closes without reading the payload.
    ASSERT_TRUE(outcomeOf(client->sendFrame(Ping{1}, 5.0)).done);
    ASSERT_TRUE(outcomeOf(accepted->receiveFrame<Ping>(5.0)).value);
    ASSERT_TRUE(outcomeOf(accepted->sendFrame(Ping{2}, 5.0)).done);
    accepted->close();
    accepted.reset();

    auto payload = outcomeOf(client->sendBytes(QByteArray(16 * SecureConnection::chunkBytes, 'p'), 5.0));
    EXPECT_EQ(payload.error, Case::closed);
    auto answer = outcomeOf(client->receiveFrame<Ping>(2.0));
    ASSERT_TRUE(answer.value);
    EXPECT_EQ(answer.value->n, 2);
}

// What the peer does, and how the reading side's operation ends.
struct ReadFailureRow {
    const char *name;
    QByteArray peerSends;
    bool peerCloses;
    bool readFrame; // receiveFrameData, else receiveBytes(readCount)
    qint64 readCount;
    double timeout;
    Case expected;
    bool readerClosed;
    bool refusedFrameLine;
};

class ReadFailureTest : public LinkTest, public ::testing::WithParamInterface<ReadFailureRow>
{
};

TEST_P(ReadFailureTest, EndsWithTheRightError)
{
    const ReadFailureRow &row = GetParam();
    LogCapture log;
    ASSERT_TRUE(outcomeOf(accepted->sendBytes(row.peerSends, 5.0)).done);
    if (row.peerCloses)
        accepted->close();

    QElapsedTimer clock;
    clock.start();
    auto read = row.readFrame ? outcomeOf(client->receiveFrameData(row.timeout), pastTheLongTimeout)
                              : outcomeOf(client->receiveBytes(row.readCount, row.timeout), pastTheLongTimeout);
    EXPECT_EQ(read.error, row.expected);
    EXPECT_FALSE(read.value);
    EXPECT_EQ(client->isClosed(), row.readerClosed);
    EXPECT_EQ(log.contains("send", "refused a frame: declared length is over the limit"), row.refusedFrameLine);
    // None of these waits for the long time-out.
    EXPECT_LT(clock.elapsed(), longTimeoutMs);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadFailureTest,
    ::testing::Values(
        ReadFailureRow{"stalledMidChunk", QByteArray(10, 'a'), false, false, 100, 0.2, Case::timedOut, true, false},
        ReadFailureRow{"stalledPastTheDeadline", QByteArray(10, 'a'), false, false, 100, 0.0, Case::timedOut, true,
                       false},
        ReadFailureRow{"closedMidChunk", QByteArray(10, 'a'), true, false, 100, longTimeout, Case::closed, true, false},
        ReadFailureRow{"closedMidFrame", frameHeader(20) + QByteArray(5, 'a'), true, true, 0, longTimeout, Case::closed, true,
                       false},
        ReadFailureRow{"headerOverTheLimit", frameHeader(quint32(AppInfo::maxFrameBytes + 1)) + QByteArray(8, 'a'),
                       false, true, 0, longTimeout, Case::frameTooBig, true, true},
        ReadFailureRow{"headerOfFourGigabytes", frameHeader(0xFFFFFFFFu), false, true, 0, longTimeout, Case::frameTooBig,
                       true, true}),
    RowName());

// Who the connect meets, and how it ends.
enum class Counterpart { listenerWithOtherKey, nothing, silentTcpServer };

struct ConnectFailureRow {
    const char *name;
    Counterpart counterpart;
    double timeout;
    Case expected;
};

class ConnectFailureTest : public ::testing::TestWithParam<ConnectFailureRow>
{
};

TEST_P(ConnectFailureTest, FailsWithTheRightError)
{
    const ConnectFailureRow &row = GetParam();
    LocalListener listener(otherKey);
    QTcpServer silent;
    Endpoint endpoint{QHostAddress(QHostAddress::LocalHost), 0};
    switch (row.counterpart) {
    case Counterpart::listenerWithOtherKey:
        endpoint = Endpoint{QHostAddress(QHostAddress::LocalHost), listener.start()};
        break;
    case Counterpart::nothing: {
        // A port that was free a moment ago and has nobody on it now.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        endpoint.port = probe.serverPort();
        break;
    }
    case Counterpart::silentTcpServer:
        // Takes the TCP connection and never answers the handshake.
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        endpoint.port = silent.serverPort();
        break;
    }

    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    auto connected = outcomeOf(SecureConnection::connect(endpoint, sharedKey, row.timeout), pastTheLongTimeout);
    EXPECT_EQ(connected.error, row.expected);
    EXPECT_FALSE(connected.value);
    EXPECT_LT(clock.elapsed(), longTimeoutMs);
    EXPECT_TRUE(log.contains("send", QStringLiteral("connect failed: %1")
                                         .arg(QLatin1String(SecureChannelError::caseName(row.expected)))));
    if (row.counterpart == Counterpart::listenerWithOtherKey) {
        EXPECT_TRUE(spinUntil([&] { return listener.failedHandshakes == 1; }));
        EXPECT_TRUE(listener.accepted.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectFailureTest,
    ::testing::Values(
        // Refused, long before the deadline.
        ConnectFailureRow{"otherKey", Counterpart::listenerWithOtherKey, longTimeout, Case::handshakeFailed},
        ConnectFailureRow{"nothingListening", Counterpart::nothing, longTimeout, Case::unreachable},
        ConnectFailureRow{"handshakeNeverAnswered", Counterpart::silentTcpServer, 0.2, Case::timedOut}),
    RowName());

// A deadline that passes early cuts off a peer that still had time. Each of these waits on nothing
// but its deadline, so it may end late on a busy machine, never early.
enum class Deadline { read, connect, handshake };

struct DeadlineRow {
    const char *name;
    Deadline deadline;
};

class DeadlineTest : public ::testing::TestWithParam<DeadlineRow>
{
};

TEST_P(DeadlineTest, NeverPassesEarly)
{
    constexpr double seconds = 1.0;
    QElapsedTimer clock;
    switch (GetParam().deadline) {
    case Deadline::read: {
        LocalListener server(sharedKey);
        server.start();
        auto connected = outcomeOf(SecureConnection::connect(server.endpoint(), sharedKey, 5.0));
        ASSERT_TRUE(connected.value);
        clock.start();
        EXPECT_EQ(outcomeOf((*connected.value)->receiveBytes(1, seconds)).error, Case::timedOut);
        break;
    }
    case Deadline::connect: {
        QTcpServer silent;
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        const Endpoint endpoint{QHostAddress(QHostAddress::LocalHost), silent.serverPort()};
        clock.start();
        EXPECT_EQ(outcomeOf(SecureConnection::connect(endpoint, sharedKey, seconds)).error, Case::timedOut);
        break;
    }
    case Deadline::handshake: {
        LocalListener server(sharedKey, seconds);
        const quint16 port = server.start();
        QTcpSocket idle;
        LogCapture log;
        clock.start();
        idle.connectToHost(QHostAddress::LocalHost, port);
        // A connection that never tried a key is logged, not reported.
        EXPECT_TRUE(spinUntil([&] { return log.contains("receive", "a connection failed the handshake"); }));
        break;
    }
    }
    EXPECT_GE(clock.nsecsElapsed(), qint64(seconds * 1e9));
}

INSTANTIATE_TEST_SUITE_P(Rows, DeadlineTest,
                         ::testing::Values(DeadlineRow{"read", Deadline::read},
                                           DeadlineRow{"connect", Deadline::connect},
                                           DeadlineRow{"handshake", Deadline::handshake}),
                         RowName());

TEST(SecureConnectionConnect, LogsTheTimeItTook)
{
    LocalListener listener(sharedKey);
    listener.start();
    LogCapture log;
    auto connected = outcomeOf(SecureConnection::connect(listener.endpoint(), sharedKey, 5.0));
    ASSERT_TRUE(connected.value);
    const QStringList lines = log.messages("send");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^connected to 127\\.0\\.0\\.1:%1 in \\d+\\.\\d\\d s$").arg(listener.port))
                    .match(lines.first())
                    .hasMatch())
        << lines.first().toStdString();
    EXPECT_FALSE(log.anyContains(QString::fromLatin1(sharedKey)));
    (*connected.value)->close();
}

// A port on 127.0.0.1 that never answers a connection: a listening socket whose queue of
// connections not yet accepted is full, so the system drops every new SYN, as a firewall that
// drops traffic does.
class SilentPort final
{
public:
    SilentPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listener, 0) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        // A queue of no length still holds one connection: this one fills it.
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentPort()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;

    quint16 port = 0;

private:
    int m_listener = -1;
    int m_filler = -1;
};

// One computer seen at several addresses, each answering in its own way. The connection goes to
// the first address whose handshake completes, and the log names every address given up on.
enum class Answers { never, refuses, otherKey, rightKey };
using After = SecureConnection::AfterHandshakeFailure;

struct RaceRow {
    const char *name;
    std::vector<Answers> addresses;
    After after;
    double attemptTimeout;
    // The address connected to, or the error.
    std::optional<int> connectsTo;
    std::optional<Case> error;
    // Lines of the "send" log, with %1, %2 for the addresses in order.
    std::vector<const char *> logged;
    // Seconds the second address, which takes the connection, must not be tried before: the
    // stagger. A lower bound only, which a busy machine cannot break.
    double secondWaits = 0;
};

class RaceTest : public ::testing::TestWithParam<RaceRow>
{
};

TEST_P(RaceTest, ConnectsToTheFirstAddressThatCompletesTheHandshake)
{
    const RaceRow &row = GetParam();
    std::vector<std::unique_ptr<SilentPort>> silent;
    std::vector<std::unique_ptr<LocalListener>> listeners;
    std::vector<LocalListener *> at(row.addresses.size(), nullptr);
    QList<Endpoint> endpoints;
    for (size_t i = 0; i < row.addresses.size(); ++i) {
        Endpoint endpoint{QHostAddress(QHostAddress::LocalHost), 0};
        switch (row.addresses[i]) {
        case Answers::never:
            silent.push_back(std::make_unique<SilentPort>());
            endpoint.port = silent.back()->port;
            ASSERT_NE(endpoint.port, 0);
            break;
        case Answers::refuses: {
            // A port that was free a moment ago and has nobody on it now.
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            endpoint.port = probe.serverPort();
            break;
        }
        case Answers::otherKey:
        case Answers::rightKey:
            listeners.push_back(std::make_unique<LocalListener>(row.addresses[i] == Answers::rightKey ? sharedKey : otherKey));
            endpoint.port = listeners.back()->start();
            at[i] = listeners.back().get();
            break;
        }
        endpoints.append(endpoint);
    }

    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    const auto began = std::chrono::steady_clock::now();
    auto connected = outcomeOf(SecureConnection::connect(endpoints, sharedKey, row.attemptTimeout, longTimeout, row.after),
                               pastTheLongTimeout);
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(connected.error, row.error);
    if (row.secondWaits > 0) {
        // Seen by the second address's server, so no earlier than the attempt started.
        ASSERT_TRUE(at[1] && at[1]->firstAcceptedAt);
        EXPECT_GE(*at[1]->firstAcceptedAt - began, std::chrono::duration<double>(row.secondWaits));
    }
    if (row.connectsTo) {
        ASSERT_TRUE(connected.value);
        EXPECT_EQ((*connected.value)->remote(), endpoints[*row.connectsTo]);
        // Each address before it had its own time: none was waited out.
        EXPECT_LT(elapsed, qint64(row.attemptTimeout * 1000));
        auto accepted = at[*row.connectsTo]->take();
        ASSERT_TRUE(accepted);
        accepted->close();
        (*connected.value)->close();
    }
    QStringList expected;
    for (const char *line : row.logged) {
        QString text = QString::fromLatin1(line);
        for (qsizetype i = 0; i < endpoints.size(); ++i)
            text.replace(QStringLiteral("%%1").arg(i + 1), QString::fromUtf8(endpoints[i].text()));
        expected.append(text);
    }
    const QStringList lines = log.messages(QStringLiteral("send"));
    for (const QString &line : std::as_const(expected))
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(line); }))
            << line.toStdString() << " in " << lines.join(QLatin1Char('\n')).toStdString();
    // An address with another key was offered the key once.
    for (size_t i = 0; i < at.size(); ++i) {
        if (!at[i] || row.addresses[i] != Answers::otherKey)
            continue;
        EXPECT_TRUE(spinUntil([&] { return at[i]->failedHandshakes == 1; }));
    }
    if (row.after == After::stop && row.error == Case::handshakeFailed) {
        for (size_t i = 1; i < at.size(); ++i) {
            if (at[i]) {
                EXPECT_TRUE(at[i]->accepted.empty() && at[i]->failedHandshakes == 0) << "address " << i + 1;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RaceTest,
    ::testing::Values(
        // The address tried first drops everything: the next starts after the stagger and is used.
        RaceRow{"firstNeverAnswers",
                {Answers::never, Answers::rightKey},
                After::tryOthers,
                longTimeout,
                1,
                std::nullopt,
                {"no connection to %1 yet, trying %2 too", "gave up on %1: %2 answered first", "connected to %2 in "},
                0.25},
        RaceRow{"firstRefuses",
                {Answers::refuses, Answers::rightKey},
                After::tryOthers,
                longTimeout,
                1,
                std::nullopt,
                {"could not connect to %1: refused, trying %2", "connected to %2 in "}},
        // Anyone may publish under a computer's id: a peer with another key does not stop a send.
        RaceRow{"firstHasAnotherKey",
                {Answers::otherKey, Answers::rightKey},
                After::tryOthers,
                longTimeout,
                1,
                std::nullopt,
                {"the handshake with %1 failed: refused, trying %2", "connected to %2 in "}},
        // A pairing host counts each failed handshake: one that refused is not asked again.
        RaceRow{"firstHasAnotherKeyAndThatEndsIt",
                {Answers::otherKey, Answers::rightKey},
                After::stop,
                longTimeout,
                std::nullopt,
                Case::handshakeFailed,
                {"the handshake with %1 failed: refused", "connect failed: handshakeFailed"}},
        RaceRow{"noneAnswers",
                {Answers::never, Answers::never},
                After::tryOthers,
                0.5,
                std::nullopt,
                Case::timedOut,
                {"no connection to %1 yet, trying %2 too", "could not connect to %1: timed out",
                 "could not connect to %2: timed out", "connect failed: timedOut"}}),
    RowName());

// The whole has one deadline, whatever each address was given.
TEST(SecureConnectionConnect, TheWholeEndsAtItsOwnDeadline)
{
    SilentPort first;
    SilentPort second;
    ASSERT_TRUE(first.port && second.port);
    const QList<Endpoint> endpoints{Endpoint{QHostAddress(QHostAddress::LocalHost), first.port},
                                    Endpoint{QHostAddress(QHostAddress::LocalHost), second.port}};
    constexpr double seconds = 0.6;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(outcomeOf(SecureConnection::connect(endpoints, sharedKey, longTimeout, seconds, After::tryOthers),
                        pastTheLongTimeout)
                  .error,
              Case::timedOut);
    EXPECT_GE(clock.nsecsElapsed(), qint64(seconds * 1e9));
    EXPECT_LT(clock.elapsed(), longTimeoutMs);
}

} // namespace
