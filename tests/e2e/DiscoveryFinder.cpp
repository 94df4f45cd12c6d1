// The finding computer of run-discovery.sh. It watches for the advertiser before it exists, lets
// it start, follows the restarts of both mDNS daemons, finds it, talks to it over the secure link
// and sees it go away again.

#include "base/AppInfo.h"
#include "LogCapture.h"
#include "platform/MacFinder.h"
#include "link/SecureConnection.h"
#include "TestAsync.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvandrum;
using namespace std::chrono_literals;

namespace {

QString randomID()
{
    // An upper-case UUID without braces. Each call gives a new value, so looking one up matches no
    // advertiser.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The advertiser's addresses as the finder must see them; a link-local one carries the finder's
// interface as its scope.
bool isPeerAddress(const QHostAddress &host, const QString &addresses)
{
    // The addresses arrive space-separated. A host matches only when one of them has the same
    // address and the same scope id, so a link-local address scoped to another interface does not
    // count.
    for (const QString &text : addresses.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QHostAddress address(text);
        if (address == host && address.scopeId() == host.scopeId())
            return true;
    }
    return false;
}

TEST(DiscoveryAcrossNamespaces, watchFindConnectAndSeeItGo)
{
    const QByteArray key = QByteArray::fromHex(qgetenv("E2E_KEY_HEX"));
    const QString peerID = qEnvironmentVariable("E2E_PEER_ID");
    const QString peerName = qEnvironmentVariable("E2E_PEER_NAME");
    const QString type = qEnvironmentVariable("E2E_SERVICE_TYPE", QString::fromLatin1(AppInfo::screenshotServiceType));
    const QString goFile = qEnvironmentVariable("E2E_GO_FILE");
    const QString restartFile = qEnvironmentVariable("E2E_RESTART_FILE");
    const QString ownRestartFile = qEnvironmentVariable("E2E_OWN_RESTART_FILE");
    const QString peerAddresses = qEnvironmentVariable("E2E_PEER_ADDRESSES");
    // The peer name is not required here; it is only compared with what find returns.
    ASSERT_FALSE(key.isEmpty() || peerID.isEmpty() || goFile.isEmpty() || restartFile.isEmpty() || ownRestartFile.isEmpty() ||
                 peerAddresses.isEmpty());

    test::LogCapture log;
    MacFinder finder(randomID(), type);
    QList<bool> reports;
    // Every presence report is appended in order, so the expected lists below trace the
    // advertiser's whole life.
    std::unique_ptr<MacWatch> watch = finder.watch(peerID, [&](bool present) { reports.append(present); });

    // Nothing is advertised yet: the first report says absent.
    ASSERT_TRUE(test::spinUntil([&] { return !reports.isEmpty(); }, 10s));
    EXPECT_EQ(reports, QList<bool>{false});

    // Creating the go file lets the advertiser start listening and advertising.
    QFile go(goFile);
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    ASSERT_TRUE(test::spinUntil([&] { return reports.size() >= 2; }, 15s)) << "the advertiser never showed up";
    EXPECT_EQ(reports, (QList<bool>{false, true}));

    {
        SCOPED_TRACE("the advertiser's mDNS daemon restarts: the service goes and is registered again");
        QFile restart(restartFile);
        ASSERT_TRUE(restart.open(QIODevice::WriteOnly));
        restart.close();
        // The restart shows as absent and then present again: two more reports, four in all.
        ASSERT_TRUE(test::spinUntil([&] { return reports.size() >= 4; }, 20s)) << "the service did not come back";
        EXPECT_EQ(reports, (QList<bool>{false, true, false, true}));
    }

    {
        SCOPED_TRACE("this side's mDNS daemon stops and starts again: the watch follows it");
        QFile restart(ownRestartFile);
        ASSERT_TRUE(restart.open(QIODevice::WriteOnly));
        restart.close();
        // A longer time-out; the two log lines show that browsing failed while the local daemon
        // was down and began again afterwards.
        ASSERT_TRUE(test::spinUntil([&] { return reports.size() >= 6; }, 30s)) << "the watch did not recover";
        EXPECT_EQ(reports, (QList<bool>{false, true, false, true, false, true}));
        EXPECT_TRUE(log.containsPrefix("discovery", "could not browse: "));
        EXPECT_TRUE(log.contains("discovery", "browsing again"));
    }

    {
        SCOPED_TRACE("a computer never finds itself, and an id nobody has is not found");
        // A finder whose own id is the peer's id must not report the peer.
        MacFinder asThePeer(peerID, type);
        EXPECT_EQ(test::await(asThePeer.find(peerID, 0.5)), std::nullopt);
        EXPECT_EQ(test::await(finder.find(randomID(), 0.5)), std::nullopt);
        // Both finds time out after 0.5 seconds, so the log reads "not found after 0." followed by
        // a fraction.
        EXPECT_TRUE(log.containsPrefix("discovery", "looked for the paired Mac: not found after 0."));
    }

    QElapsedTimer clock;
    clock.start();
    const std::optional<FoundMac> found = test::await(finder.find(peerID, 20.0));
    ASSERT_TRUE(found);
    // Given 20 seconds, find must return as soon as the peer is resolved, well within 10.
    EXPECT_LT(clock.elapsed(), 10'000) << "find waited for its time-out";
    EXPECT_TRUE(log.containsPrefix("discovery", "looked for the paired Mac: found after "));
    EXPECT_EQ(found->id, peerID);
    EXPECT_EQ(found->name, peerName);
    ASSERT_FALSE(found->endpoints.isEmpty());
    for (const Endpoint &endpoint : found->endpoints) {
        EXPECT_NE(endpoint.port, 0);
        // Each endpoint has a nonzero port and one of the advertiser's addresses.
        EXPECT_TRUE(isPeerAddress(endpoint.host, peerAddresses))
            << endpoint.host.toString().toStdString() << " is not one of " << peerAddresses.toStdString();
    }
    // Every address, not only the one resolved first: that one may be the one that does not work.
    for (const QString &text : peerAddresses.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The reverse check: each listed address appears among the endpoints, scope included.
        const QHostAddress address(text);
        EXPECT_TRUE(std::any_of(found->endpoints.cbegin(), found->endpoints.cend(), [&](const Endpoint &endpoint) {
            return endpoint.host == address && endpoint.host.scopeId() == address.scopeId();
        })) << text.toStdString() << " was not found";
    }

    {
        SCOPED_TRACE("every interface and protocol that carries the advertiser gives one Mac with each address");
        clock.restart();
        // findAll is called with 20.0 and 0.3. It must return well within 10 seconds and merge
        // what every interface and protocol reports into a single Mac.
        const QList<FoundMac> all = test::await(finder.findAll(20.0, 0.3));
        EXPECT_LT(clock.elapsed(), 10'000) << "findAll waited for its time-out";
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all.first().id, peerID);
        EXPECT_EQ(all.first().name, peerName);
        for (const Endpoint &endpoint : all.first().endpoints) {
            // Every endpoint carries the port find returned, the advertiser's single listening
            // port.
            EXPECT_EQ(endpoint.port, found->endpoints.first().port);
            EXPECT_TRUE(isPeerAddress(endpoint.host, peerAddresses));
        }
        EXPECT_TRUE(log.containsPrefix("discovery", "looked for Macs: 1 found after "));
    }

    {
        SCOPED_TRACE("the most direct found endpoint carries the secure link");
        // Connects to the first endpoint with the shared key; the advertiser answers the ping
        // frame with a pong carrying the same value.
        std::unique_ptr<SecureConnection> connection =
            test::await(SecureConnection::connect(found->endpoints.first(), key, 5.0));
        ASSERT_TRUE(connection);
        test::await(connection->sendFrame(QJsonObject{{QStringLiteral("ping"), QStringLiteral("hello")}}, 5.0));
        const QJsonObject answer = test::await(connection->receiveFrame<QJsonObject>(5.0));
        EXPECT_EQ(answer.value(QStringLiteral("pong")).toString(), QStringLiteral("hello"));
        connection->close();
    }

    // The advertiser stops listening after its answer, which withdraws the service.
    ASSERT_TRUE(test::spinUntil([&] { return reports.size() >= 7; }, 15s)) << "the advertiser never went away";
    // After the ping the advertiser stops listening, so a seventh report, absent, ends the list.
    EXPECT_EQ(reports, (QList<bool>{false, true, false, true, false, true, false}));
    watch.reset();
}

} // namespace
