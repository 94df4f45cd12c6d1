#include "platform/MacFinder.h"

#include "platform/BonjourAdvertiser.h"
#include "LogCapture.h"
#include "TestAsync.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::LogCapture;

namespace {

constexpr char ownID[] = "0E8F4C2A-7D61-4B0E-9A35-1C2D3E4F5A6B";
constexpr char otherID[] = "5B1F0A9C-3E2D-4C7B-8A61-0F9E8D7C6B5A";

// ---- Without an mDNS daemon ------------------------------------------------------------------

// Points the Avahi client at a system bus that does not exist, so these tests behave the same on a
// machine with or without a daemon and never send anything on the network.
class NoDaemonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        hadSaved = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus").toUtf8());
    }
    void TearDown() override
    {
        if (hadSaved)
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
        else
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    QTemporaryDir dir;
    QByteArray saved;
    bool hadSaved = false;
    LogCapture log;
    MacFinder finder{QString::fromLatin1(ownID), QStringLiteral("_kelvandrum._tcp")};
};

TEST_F(NoDaemonTest, findGivesNoneAtOnceAndSaysWhy)
{
    QElapsedTimer clock;
    clock.start();
    const std::optional<FoundMac> found = test::await(finder.find(QString::fromLatin1(otherID), 15.0));
    EXPECT_FALSE(found);
    // A failed browse ends the search without waiting for the time-out.
    EXPECT_LT(clock.elapsed(), 7'500);
    EXPECT_TRUE(log.containsPrefix("discovery", "could not browse: "));
    EXPECT_TRUE(log.containsPrefix("discovery", "looked for the paired Mac: not found after "));
}

TEST_F(NoDaemonTest, findAllGivesEmptyListAtOnce)
{
    QElapsedTimer clock;
    clock.start();
    const QList<FoundMac> macs = test::await(finder.findAll(15.0, 0.3));
    EXPECT_TRUE(macs.isEmpty());
    EXPECT_LT(clock.elapsed(), 7'500);
    EXPECT_TRUE(log.containsPrefix("discovery", "could not browse: "));
    EXPECT_TRUE(log.containsPrefix("discovery", "looked for Macs: 0 found after "));
}

TEST_F(NoDaemonTest, watchReportsAbsenceOnceAndKeepsTryingUntilDropped)
{
    QList<bool> reports;
    // The callback's captures show whether the watch still holds it.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> seen = held;
    std::unique_ptr<MacWatch> watch =
        finder.watch(QString::fromLatin1(otherID), [&reports, held](bool present) { reports.append(present); });
    held.reset();
    EXPECT_TRUE(test::spinUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(reports, QList<bool>{false});
    EXPECT_TRUE(log.containsPrefix("discovery", "could not browse: "));
    // It goes on (a daemon may come) and holds its callback until dropped.
    EXPECT_FALSE(seen.expired());
    watch.reset();
    EXPECT_TRUE(seen.expired());
}

TEST_F(NoDaemonTest, watchOutlivesItsFinder)
{
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> seen = held;
    std::unique_ptr<MacWatch> watch;
    {
        MacFinder shortLived(QString::fromLatin1(ownID), QStringLiteral("_kelvandrum._tcp"));
        watch = shortLived.watch(QString::fromLatin1(otherID), [held](bool) {});
    }
    held.reset();
    // The finder is gone, the watch goes on: it still holds its callback and keeps trying.
    EXPECT_TRUE(test::spinUntil([&] { return log.containsPrefix("discovery", "could not browse: "); }));
    EXPECT_FALSE(seen.expired());
    watch.reset();
    EXPECT_TRUE(seen.expired());
}

TEST_F(NoDaemonTest, advertiserReportsFailureAndSaysWhy)
{
    BonjourAdvertiser advertiser(
        BonjourService{QString::fromLatin1(ownID), QStringLiteral("_kelvandrum._tcp"), {{QStringLiteral("id"), ownID}, {QStringLiteral("name"), "Desk"}}}, 50123);
    QSignalSpy failed(&advertiser, &BonjourAdvertiser::failed);
    advertiser.start();
    EXPECT_TRUE(test::spinUntil([&] { return failed.count() > 0; }, std::chrono::seconds(5)));
    EXPECT_FALSE(advertiser.isEstablished());
    EXPECT_TRUE(log.containsPrefix("discovery", "could not advertise: "));
}

} // namespace
