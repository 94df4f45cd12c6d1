#include "link/SecureListener.h"

#include "FakeDiscovery.h"
#include "LogCapture.h"
#include "SecureLinkHelpers.h"
#include "TestAsync.h"
#include "RowName.h"

#include <QFile>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kelvandrum;
using namespace kelvandrum::test;
using Case = SecureChannelError::Case;

namespace {

const QByteArray sharedKey(32, '\x21');
const QByteArray otherKey(32, '\x42');

// Plain TCP connections that never start a handshake.
std::vector<std::unique_ptr<QTcpSocket>> idleConnections(quint16 port, int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    return sockets;
}

int disconnectedCount(const std::vector<std::unique_ptr<QTcpSocket>> &sockets)
{
    int count = 0;
    for (const auto &socket : sockets)
        count += socket->state() == QAbstractSocket::UnconnectedState ? 1 : 0;
    return count;
}

TEST(SecureListener, StartsOnAFreePortAndStops)
{
    LocalListener local(sharedKey);
    EXPECT_FALSE(local.listener.port());
    LogCapture log;
    const quint16 port = local.start();
    EXPECT_NE(port, 0);
    EXPECT_EQ(local.listener.port(), port);
    EXPECT_TRUE(log.contains("receive", QStringLiteral("listening on port %1").arg(port)));

    local.listener.stop();
    EXPECT_FALSE(local.listener.port());
    EXPECT_TRUE(log.contains("receive", "stopped listening"));
    auto refused = outcomeOf(SecureConnection::connect(local.endpoint(), sharedKey, 5.0));
    EXPECT_EQ(refused.error, Case::unreachable);
}

TEST(SecureListener, PortInUseIsUnreachable)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    SecureListener listener(sharedKey, std::nullopt, nullptr, nullptr, nullptr, QHostAddress(QHostAddress::LocalHost));
    LogCapture log;
    auto started = outcomeOf(listener.start(holder.serverPort()));
    EXPECT_EQ(started.error, Case::unreachable);
    EXPECT_TRUE(log.containsPrefix("receive", "could not listen: "));
    EXPECT_FALSE(listener.port());
}

TEST(SecureListener, HandsOutConnectionsThatCompletedTheHandshake)
{
    LocalListener local(sharedKey);
    local.start();
    auto connected = outcomeOf(SecureConnection::connect(local.endpoint(), sharedKey, 5.0));
    ASSERT_TRUE(connected.value);
    std::unique_ptr<SecureConnection> accepted = local.take();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(local.listener.pendingHandshakes(), 0);
    EXPECT_EQ(local.failedHandshakes, 0);

    ASSERT_TRUE(outcomeOf(accepted->sendFrame(QJsonObject{{QStringLiteral("hello"), 1}}, 5.0)).done);
    auto hello = outcomeOf((*connected.value)->receiveFrame<QJsonObject>(5.0));
    ASSERT_TRUE(hello.value);
    EXPECT_EQ(hello.value->value(QStringLiteral("hello")).toInt(), 1);

    // Stopping the listener leaves connections already handed out alone.
    local.listener.stop();
    ASSERT_TRUE(outcomeOf((*connected.value)->sendBytes("after", 5.0)).done);
    auto after = outcomeOf(accepted->receiveBytes(5, 5.0));
    ASSERT_TRUE(after.value);
    EXPECT_EQ(*after.value, QByteArray("after"));
    (*connected.value)->close();
    accepted->close();
}

TEST(SecureListener, AdvertisesOnTheBoundPortUntilStoppedAndGoesOnWhenAdvertisingFails)
{
    FakeAdvertising advertising;
    const BonjourService service{QStringLiteral("ID-1"), QStringLiteral("_kelvandrum._tcp"),
                                 {{QStringLiteral("id"), QStringLiteral("ID-1")}, {QStringLiteral("name"), QStringLiteral("Desk")}}};
    std::vector<std::unique_ptr<SecureConnection>> accepted;
    SecureListener listener(
        sharedKey, service, &advertising,
        [&](std::unique_ptr<SecureConnection> connection) { accepted.push_back(std::move(connection)); }, nullptr,
        QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(advertising.made.isEmpty());
    const quint16 port = await(listener.start(0));
    ASSERT_EQ(advertising.made.size(), 1);
    ASSERT_TRUE(advertising.made.first());
    EXPECT_EQ(advertising.made.first()->service, service);
    EXPECT_EQ(advertising.made.first()->port, port);

    // A daemon that refuses the service leaves the listener working.
    advertising.made.first()->fail();
    const Endpoint endpoint{QHostAddress(QHostAddress::LocalHost), port};
    auto connected = outcomeOf(SecureConnection::connect(endpoint, sharedKey, 5.0));
    ASSERT_TRUE(connected.value);
    EXPECT_TRUE(spinUntil([&] { return !accepted.empty(); }));

    listener.stop();
    EXPECT_EQ(advertising.live(), 0);
    (*connected.value)->close();
}

// Bytes that arrived on this machine's TCP connection from 127.0.0.1:`remotePort` to
// 127.0.0.1:`localPort` and that its reader has not taken yet; -1 when there is no such connection.
qint64 unreadBytes(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = "0100007F:" + QByteArray::number(localPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = "0100007F:" + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == local && fields[2] == remote)
            return fields[4].split(':').value(1).toLongLong(nullptr, 16);
    }
    return -1;
}

// Stands between a client and the listener on 127.0.0.1 and passes on everything, except that of
// the client's TLS records it passes only the first two: its hello and its key exchange, which
// names the identity. The rest (its Finished, which would settle the handshake) is held back.
class HoldingProxy final
{
public:
    explicit HoldingProxy(quint16 listenerPort) : m_listenerPort(listenerPort)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            m_client.reset(m_server.nextPendingConnection());
            m_client->setParent(nullptr);
            QObject::connect(m_client.get(), &QTcpSocket::readyRead, m_client.get(), [this] { pass(); });
            m_upstream.connectToHost(QHostAddress::LocalHost, m_listenerPort);
        });
        QObject::connect(&m_upstream, &QTcpSocket::connected, &m_upstream, [this] { pass(); });
        QObject::connect(&m_upstream, &QTcpSocket::readyRead, &m_upstream, [this] {
            if (m_client)
                m_client->write(m_upstream.readAll());
        });
        QObject::connect(&m_upstream, &QTcpSocket::disconnected, &m_upstream, [this] {
            if (m_client)
                m_client->disconnectFromHost();
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    Endpoint endpoint() const { return Endpoint{QHostAddress(QHostAddress::LocalHost), m_server.serverPort()}; }
    // The key exchange has gone on, and the listener has read everything passed on.
    bool keyExchangeRead() const
    {
        return m_passed == 2 && m_upstream.bytesToWrite() == 0
            && unreadBytes(m_listenerPort, m_upstream.localPort()) == 0;
    }

private:
    void pass()
    {
        if (!m_client || m_upstream.state() != QAbstractSocket::ConnectedState)
            return;
        m_held += m_client->readAll();
        // A record: type, version (2 bytes), length (2 bytes), then the length's bytes.
        while (m_passed < 2 && m_held.size() >= 5) {
            const qsizetype length = 5 + ((quint8(m_held[3]) << 8) | quint8(m_held[4]));
            if (m_held.size() < length)
                break;
            m_upstream.write(m_held.left(length));
            m_held.remove(0, length);
            ++m_passed;
        }
    }

    quint16 m_listenerPort;
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_client;
    QTcpSocket m_upstream;
    QByteArray m_held;
    int m_passed = 0;
};

// Incoming connections that must not get through: each is logged once, and only a client that
// tried another key under our identity is reported as a failed handshake (a wrong code, for a
// pairing host), also when a newer connection pushes it out before its handshake ended. Port scans,
// idle connections and those pushed out before they named our identity never tried a key.
enum class Intruder { otherKey, otherIdentity, neverHandshakes, closesAtOnce, pushedOut, pushedOutAfterItsKeyExchange };

struct RefusalRow {
    const char *name;
    Intruder intruder;
    int connections; // each one logs a failed handshake
    int reported;
};

class RefusalTest : public ::testing::TestWithParam<RefusalRow>
{
};

TEST_P(RefusalTest, ReportsOnlyAClientThatTriedAnotherKey)
{
    const RefusalRow &row = GetParam();
    // One pending handshake at most, so that a second connection pushes out the first. The
    // handshake time is the listener's usual one: a client that tries a key must not run out of
    // it on a busy machine (idle rows wait it out).
    LocalListener local(sharedKey, 5.0, 1);
    const quint16 port = local.start();
    LogCapture log;
    const auto failedLines = [&] {
        return log.messages("receive").count(QStringLiteral("a connection failed the handshake"));
    };

    QSslSocket raw;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    switch (row.intruder) {
    case Intruder::otherKey:
        EXPECT_EQ(outcomeOf(SecureConnection::connect(local.endpoint(), otherKey, 5.0)).error, Case::handshakeFailed);
        break;
    case Intruder::otherIdentity:
        // Holds the right key but names itself differently.
        raw.setSslConfiguration(secureParameters(sharedKey)->configuration);
        QObject::connect(&raw, &QSslSocket::preSharedKeyAuthenticationRequired, &raw,
                         [](QSslPreSharedKeyAuthenticator *authenticator) {
                             authenticator->setIdentity("someone-else!");
                             authenticator->setPreSharedKey(sharedKey);
                         });
        raw.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(spinUntil([&] { return raw.state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_FALSE(raw.isEncrypted());
        break;
    case Intruder::neverHandshakes:
        idle = idleConnections(port, 1);
        break;
    case Intruder::closesAtOnce:
        // A port scan: connects and hangs up.
        idle = idleConnections(port, 1);
        ASSERT_TRUE(spinUntil([&] { return idle.front()->state() == QAbstractSocket::ConnectedState; }));
        idle.front()->close();
        break;
    case Intruder::pushedOut:
        idle = idleConnections(port, 1);
        ASSERT_TRUE(spinUntil([&] { return local.listener.pendingHandshakes() == 1; }));
        idle.push_back(std::move(idleConnections(port, 1).front()));
        break;
    case Intruder::pushedOutAfterItsKeyExchange: {
        HoldingProxy proxy(port);
        QCoro::Task<std::unique_ptr<SecureConnection>> trying =
            SecureConnection::connect(proxy.endpoint(), otherKey, 5.0);
        ASSERT_TRUE(spinUntil([&] { return proxy.keyExchangeRead(); }));
        idle = idleConnections(port, 1);
        // The listener drops it, and with it the client's way in.
        EXPECT_TRUE(outcomeOf(std::move(trying)).error);
        break;
    }
    }
    ASSERT_TRUE(spinUntil([&] { return failedLines() == row.connections; }, std::chrono::seconds(30)));
    EXPECT_EQ(local.listener.pendingHandshakes(), 0);

    // A client with another key after it: its report is the last to come, so nothing of the
    // intruder's can arrive after this.
    EXPECT_EQ(outcomeOf(SecureConnection::connect(local.endpoint(), otherKey, 5.0)).error, Case::handshakeFailed);
    ASSERT_TRUE(spinUntil([&] { return local.failedHandshakes == row.reported + 1; }));
    EXPECT_EQ(failedLines(), row.connections + 1);
    EXPECT_TRUE(local.accepted.empty());
    EXPECT_EQ(local.failedHandshakes, row.reported + 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusalTest,
                         ::testing::Values(RefusalRow{"otherKey", Intruder::otherKey, 1, 1},
                                           RefusalRow{"otherIdentity", Intruder::otherIdentity, 1, 0},
                                           RefusalRow{"neverHandshakes", Intruder::neverHandshakes, 1, 0},
                                           RefusalRow{"closesAtOnce", Intruder::closesAtOnce, 1, 0},
                                           RefusalRow{"pushedOut", Intruder::pushedOut, 2, 0},
                                           RefusalRow{"pushedOutAfterItsKeyExchange",
                                                      Intruder::pushedOutAfterItsKeyExchange, 2, 1}),
                         RowName());

TEST(SecureListener, FloodOfIdleConnectionsStaysCappedAndARealClientGetsThrough)
{
    constexpr int cap = 4;
    constexpr int flood = 10;
    // A handshake time-out far longer than the test: only the cap can clear the idle ones.
    LocalListener local(sharedKey, 60.0, cap);
    const quint16 port = local.start();
    LogCapture log;

    auto idle = idleConnections(port, flood);
    ASSERT_TRUE(spinUntil([&] {
        return log.messages("receive").count(QStringLiteral("a connection failed the handshake")) == flood - cap;
    }));
    EXPECT_EQ(local.listener.pendingHandshakes(), cap);
    EXPECT_EQ(local.failedHandshakes, 0);
    EXPECT_TRUE(spinUntil([&] { return disconnectedCount(idle) == flood - cap; }));

    auto connected = outcomeOf(SecureConnection::connect(local.endpoint(), sharedKey, 5.0));
    ASSERT_TRUE(connected.value);
    std::unique_ptr<SecureConnection> accepted = local.take();
    ASSERT_TRUE(accepted);
    EXPECT_LE(local.listener.pendingHandshakes(), cap);
    (*connected.value)->close();
    accepted->close();
}

TEST(SecureListener, StopDropsPendingHandshakesWithoutReportingThem)
{
    LocalListener local(sharedKey, 0.5);
    const quint16 port = local.start();
    auto idle = idleConnections(port, 2);
    ASSERT_TRUE(spinUntil([&] { return local.listener.pendingHandshakes() == 2; }));

    LogCapture log;
    local.listener.stop();
    EXPECT_EQ(local.listener.pendingHandshakes(), 0);
    EXPECT_TRUE(spinUntil([&] { return disconnectedCount(idle) == 2; }));
    // Past the handshake time-out, shown by a later connection to another listener failing its
    // own: the dropped connections stay unreported.
    LocalListener other(sharedKey, 0.5);
    auto later = idleConnections(other.start(), 1);
    EXPECT_TRUE(spinUntil([&] {
        return log.messages("receive").count(QStringLiteral("a connection failed the handshake")) == 1;
    }));
    EXPECT_EQ(local.failedHandshakes, 0);
    EXPECT_EQ(other.failedHandshakes, 0);
    log.clear();

    local.listener.stop();
    EXPECT_EQ(log.messages("receive"), QStringList{QStringLiteral("stopped listening")});
}

TEST(SecureListener, CallbacksMayDestroyTheListener)
{
    std::unique_ptr<SecureListener> listener;
    int connections = 0;
    int failures = 0;
    listener = std::make_unique<SecureListener>(
        sharedKey, std::nullopt, nullptr,
        [&](std::unique_ptr<SecureConnection> connection) {
            ++connections;
            connection->close();
            listener.reset();
        },
        [&] {
            ++failures;
            listener.reset();
        },
        QHostAddress(QHostAddress::LocalHost));
    const quint16 port = await(listener->start(0));
    const Endpoint endpoint{QHostAddress(QHostAddress::LocalHost), port};

    EXPECT_EQ(outcomeOf(SecureConnection::connect(endpoint, otherKey, 5.0)).error, Case::handshakeFailed);
    EXPECT_TRUE(spinUntil([&] { return !listener; }));
    EXPECT_EQ(failures, 1);

    listener = std::make_unique<SecureListener>(
        sharedKey, std::nullopt, nullptr,
        [&](std::unique_ptr<SecureConnection> connection) {
            ++connections;
            connection->close();
            listener.reset();
        },
        nullptr, QHostAddress(QHostAddress::LocalHost));
    const Endpoint second{QHostAddress(QHostAddress::LocalHost), await(listener->start(0))};
    auto connected = outcomeOf(SecureConnection::connect(second, sharedKey, 5.0));
    ASSERT_TRUE(connected.value);
    EXPECT_TRUE(spinUntil([&] { return !listener; }));
    EXPECT_EQ(connections, 1);
    (*connected.value)->close();
}

} // namespace
