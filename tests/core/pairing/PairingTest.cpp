#include "pairing/PairingHost.h"
#include "pairing/PairingJoiner.h"
#include "link/SecureListener.h"

#include "base/AppInfo.h"
#include "link/FrameCodec.h"
#include "link/SecureConnection.h"
#include "pairing/PairingCode.h"
#include "pairing/PairingCrypto.h"
#include "pairing/PairingError.h"
#include "pairing/PairingMessages.h"
#include "pairing/PairingSaver.h"

#include "FailingKeyStore.h"
#include "FakeDiscovery.h"
#include "HeldKeyStore.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "SmallDisk.h"
#include "TestAsync.h"
#include "UnwritableSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// A guard only: no test here waits for an exchange to time out.
constexpr double ioTimeout = 20.0;
constexpr char type[] = "_kelvandrum-pair._tcp";

// One computer of the test: its settings file, its key store and its name.
struct Side {
    explicit Side(const char *tag, QString name)
        : Side(QStringLiteral("com.ostravelmund.kelvandrum.tests.pairing-%1-%2")
                   .arg(QLatin1String(tag))
                   .arg(QCoreApplication::applicationPid()),
               std::move(name), true)
    {
    }
    // On the settings domain given, whose file is used as it is.
    Side(QString ownDomain, QString name, bool fresh = false)
        : domain(std::move(ownDomain)),
          settings(((fresh ? QFile::remove(SettingsStore::fileFor(domain)) : false), domain)), name(std::move(name))
    {
    }
    ~Side() { QFile::remove(SettingsStore::fileFor(domain)); }

    QString domain;
    SettingsStore settings;
    MemoryKeyStore keys;
    QString name;
};

PairingError pairingErrorOf(QCoro::Task<PairedMac> join)
{
    try {
        await(std::move(join));
    } catch (const PairingError &error) {
        return error;
    }
    ADD_FAILURE() << "the join did not fail with a pairing error";
    return PairingError(PairingError::Case::failed);
}

class Pairing : public ::testing::Test
{
protected:
    // A host on 127.0.0.1 that the joiner's finder lists.
    std::unique_ptr<PairingHost> makeHost(Side &side, double codeLife = 60.0, KeyStore *keys = nullptr)
    {
        auto host = std::make_unique<PairingHost>(
            side.settings, keys ? *keys : side.keys, ReceiverRestart(), side.name, codeLife, AppInfo::wrongCodesAllowed,
            QString::fromLatin1(type), ioTimeout, [this](PairingHostState state) { ended.append(state); },
            &advertising, QHostAddress::LocalHost);
        return host;
    }
    QString startHost(PairingHost &host, Side &side)
    {
        const QString code = await(host.start());
        QList<FoundMac> macs = finder.macs();
        macs.append(FoundMac{side.settings.deviceID(), side.name, {Endpoint{QHostAddress::LocalHost, *host.port()}}});
        finder.setMacs(macs);
        return code;
    }
    PairingJoiner makeJoiner(Side &side)
    {
        return PairingJoiner(side.settings, side.keys, ReceiverRestart(), side.name, finder, 1.0, ioTimeout, 3.0);
    }
    static QString otherCode(const QString &code)
    {
        return code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    }

    FakeAdvertising advertising;
    ChangingMacFinding finder;
    QList<PairingHostState> ended;
};

TEST_F(Pairing, RightCodePairsBothSidesWithOneKey)
{
    Side hostSide("host", QStringLiteral("Studio & <b>Co</b>"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    auto host = makeHost(hostSide);
    LogCapture log;
    const QString code = startHost(*host, hostSide);
    EXPECT_TRUE(log.contains(QStringLiteral("pairing"), QStringLiteral("showing a code, life 60 s")));
    ASSERT_EQ(advertising.made.size(), 1);
    EXPECT_EQ(advertising.made[0]->service.type, QString::fromLatin1(type));
    EXPECT_EQ(advertising.made[0]->service.name, hostSide.settings.deviceID());

    PairingJoiner joiner = makeJoiner(joinerSide);
    // Typed as shown, with the space.
    const PairedMac joined = await(joiner.join(PairingCode::display(code)));

    EXPECT_EQ(joined, (PairedMac{hostSide.settings.deviceID(), hostSide.name}));
    EXPECT_EQ(joinerSide.settings.pairedMac(), joined);
    EXPECT_EQ(hostSide.settings.pairedMac(), (PairedMac{joinerSide.settings.deviceID(), QStringLiteral("Laptop")}));
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, (QList<PairingHostState>{PairingHostStates::Paired{QStringLiteral("Laptop")}}));
    const std::optional<QByteArray> hostKey = hostSide.keys.key(joinerSide.settings.deviceID());
    const std::optional<QByteArray> joinerKey = joinerSide.keys.key(hostSide.settings.deviceID());
    ASSERT_TRUE(hostKey && joinerKey);
    EXPECT_EQ(hostKey->size(), 32);
    EXPECT_EQ(*hostKey, *joinerKey);
    EXPECT_TRUE(log.contains(QStringLiteral("pairing"), QStringLiteral("paired with Laptop")));
    EXPECT_TRUE(log.contains(QStringLiteral("pairing"), QStringLiteral("pairing host ended")));
    EXPECT_FALSE(log.anyContains(code));
    EXPECT_EQ(advertising.live(), 0);
}

TEST_F(Pairing, WrongCodeIsCountedAndTheRightOneStillWorks)
{
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    auto host = makeHost(hostSide);
    const QString code = startHost(*host, hostSide);
    PairingJoiner joiner = makeJoiner(joinerSide);
    LogCapture log;

    EXPECT_EQ(pairingErrorOf(joiner.join(otherCode(code))).kind(), PairingError::Case::wrongCode);
    EXPECT_TRUE(log.contains(QStringLiteral("pairing"), QStringLiteral("join: wrong code")));
    ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("pairing"), QStringLiteral("a Mac tried a wrong code")); }));
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_EQ(joinerSide.settings.pairedMac(), std::nullopt);

    EXPECT_EQ(await(joiner.join(code)).id, hostSide.settings.deviceID());
}

TEST_F(Pairing, ThirdWrongCodeEndsHosting)
{
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    auto host = makeHost(hostSide);
    const QString code = startHost(*host, hostSide);
    PairingJoiner joiner = makeJoiner(joinerSide);

    for (int i = 0; i < AppInfo::wrongCodesAllowed; ++i)
        EXPECT_EQ(pairingErrorOf(joiner.join(otherCode(code))).kind(), PairingError::Case::wrongCode);
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, (QList<PairingHostState>{PairingHostStates::TooManyWrongCodes{}}));
    EXPECT_EQ(host->state(), PairingHostState(PairingHostStates::TooManyWrongCodes{}));
    // Hosting has ended: even the right code finds nobody listening.
    EXPECT_EQ(pairingErrorOf(joiner.join(code)).kind(), PairingError::Case::noMacShowingCode);
    EXPECT_EQ(hostSide.settings.pairedMac(), std::nullopt);
}

TEST_F(Pairing, CodeRunsOutAndCancellingFirstReportsOnlyCancelled)
{
    Side hostSide("host", QStringLiteral("Studio"));
    auto expiring = makeHost(hostSide, 0.2);
    startHost(*expiring, hostSide);
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, (QList<PairingHostState>{PairingHostStates::RanOut{}}));

    ended.clear();
    auto cancelled = makeHost(hostSide, 0.2);
    startHost(*cancelled, hostSide);
    cancelled->cancel();
    cancelled->cancel();
    // Wait past the code life: the expiry must never report.
    auto later = makeHost(hostSide, 0.4);
    startHost(*later, hostSide);
    ASSERT_TRUE(spinUntil([&] { return ended.size() == 2; }));
    EXPECT_EQ(ended, (QList<PairingHostState>{PairingHostStates::Cancelled{}, PairingHostStates::RanOut{}}));
}

// A key store that keeps the very bytes it was handed, without a copy of its own: it shows what
// the saver leaves of them.
class HandedBytesKeyStore final : public KeyStore
{
public:
    void save(const QByteArray &key, const QString &) override
    {
        const QMutexLocker locker(&lock);
        handed = key;
    }
    std::optional<QByteArray> key(const QString &) override { return std::nullopt; }
    void remove(const QString &) override {}
    QByteArray bytes()
    {
        const QMutexLocker locker(&lock);
        return handed;
    }

private:
    QMutex lock;
    QByteArray handed;
};

// The saver's worker holds a copy of the key that shares its bytes: once saved, those bytes are
// zeros, wherever they are still held.
TEST(PairingSaverTest, WipesTheBytesItsWorkerWasHanded)
{
    Side side("saver", QStringLiteral("Desk"));
    HandedBytesKeyStore keys;
    QByteArray key(32, 'k');
    await(PairingSaver::save(PairedMac{QStringLiteral("PEER-1"), QStringLiteral("Studio")}, key, side.settings, keys,
                             ReceiverRestart()));
    EXPECT_EQ(keys.bytes(), QByteArray(32, '\0'));
    EXPECT_EQ(side.settings.pairedMac(), (PairedMac{QStringLiteral("PEER-1"), QStringLiteral("Studio")}));
}

// Hosting is asked to end while the host's key-store save runs. The report is what happened: a
// saved pairing is paired on both sides and reported so; a failed save leaves both sides unpaired
// and reports the end that was asked for.
enum class EndAsked { cancel, wrongCodes };
struct EndWhileSavingRow {
    const char *name;
    EndAsked end;
    bool saveSucceeds;
    PairingHostState reported;
};

class EndWhileSaving : public Pairing, public ::testing::WithParamInterface<EndWhileSavingRow>
{
};

TEST_P(EndWhileSaving, ReportsWhatTheSaveDid)
{
    const EndWhileSavingRow &row = GetParam();
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    HeldKeyStore hostKeys;
    auto host = makeHost(hostSide, 60.0, &hostKeys);
    const QString code = startHost(*host, hostSide);
    const Endpoint endpoint{QHostAddress::LocalHost, *host->port()};
    PairingJoiner joiner = makeJoiner(joinerSide);

    QCoro::Task<PairedMac> join = joiner.join(code);
    ASSERT_TRUE(spinUntil([&] { return hostKeys.saving.load(); }));
    if (row.end == EndAsked::cancel) {
        host->cancel();
    } else {
        for (int i = 0; i < AppInfo::wrongCodesAllowed; ++i) {
            auto wrong = SecureConnection::connect(endpoint, PairingCrypto::pairingPreSharedKey(otherCode(code)), 3.0);
            try {
                await(std::move(wrong));
            } catch (...) {
            }
        }
    }
    // Nobody new gets in, and nothing is reported before the save has its outcome.
    ASSERT_TRUE(spinUntil([&] { return !host->port(); }));
    EXPECT_TRUE(ended.isEmpty());

    hostKeys.letGo(row.saveSucceeds);
    std::optional<PairedMac> joined;
    std::optional<PairingError> joinError;
    try {
        joined = await(std::move(join));
    } catch (const PairingError &error) {
        joinError = error;
    }
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QList<PairingHostState>{row.reported});
    EXPECT_EQ(host->state(), row.reported);
    if (row.saveSucceeds) {
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->id, hostSide.settings.deviceID());
        EXPECT_EQ(joinerSide.settings.pairedMac(), joined);
        EXPECT_EQ(hostSide.settings.pairedMac(), (PairedMac{joinerSide.settings.deviceID(), QStringLiteral("Laptop")}));
        EXPECT_EQ(hostKeys.inner.key(joinerSide.settings.deviceID()), joinerSide.keys.key(hostSide.settings.deviceID()));
    } else {
        ASSERT_TRUE(joinError);
        EXPECT_EQ(joinError->kind(), PairingError::Case::failed);
        EXPECT_EQ(joinerSide.settings.pairedMac(), std::nullopt);
        EXPECT_EQ(hostSide.settings.pairedMac(), std::nullopt);
        EXPECT_TRUE(joinerSide.keys.keys().isEmpty());
        EXPECT_TRUE(hostKeys.inner.keys().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndWhileSaving,
    ::testing::Values(
        EndWhileSavingRow{"cancelledAndSaved", EndAsked::cancel, true, PairingHostStates::Paired{QStringLiteral("Laptop")}},
        EndWhileSavingRow{"wrongCodesAndSaved", EndAsked::wrongCodes, true,
                          PairingHostStates::Paired{QStringLiteral("Laptop")}},
        EndWhileSavingRow{"cancelledAndSaveFailed", EndAsked::cancel, false, PairingHostStates::Cancelled{}},
        EndWhileSavingRow{"wrongCodesAndSaveFailed", EndAsked::wrongCodes, false,
                          PairingHostStates::TooManyWrongCodes{}}),
    RowName());

// The joiner is asked to stop while the host saves the pairing (the window closed, Cancel): it
// cannot take back the hello the host is acting on, so it ends as the host's save did. Saved: both
// sides are paired with one key and the join gives the host; failed: nothing anywhere, cancelled.
struct StopWhileHostSavesRow {
    const char *name;
    bool saveSucceeds;
    // Stopped for good (an uninstall): the join saves nothing, whatever the host did.
    bool abandon = false;
};

class JoinStoppedWhileTheHostSaves : public Pairing, public ::testing::WithParamInterface<StopWhileHostSavesRow>
{
};

TEST_P(JoinStoppedWhileTheHostSaves, EndsAsTheHostsSaveDid)
{
    const StopWhileHostSavesRow &row = GetParam();
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    HeldKeyStore hostKeys;
    auto host = makeHost(hostSide, 60.0, &hostKeys);
    const QString code = startHost(*host, hostSide);
    PairingJoiner joiner = makeJoiner(joinerSide);
    test::LogCapture log;

    QCoro::Task<PairedMac> join = joiner.join(code);
    ASSERT_TRUE(spinUntil([&] { return hostKeys.saving.load(); }));
    if (row.abandon)
        joiner.abandon();
    else
        joiner.cancel();
    hostKeys.letGo(row.saveSucceeds);

    if (row.abandon) {
        EXPECT_EQ(pairingErrorOf(std::move(join)).kind(), PairingError::Case::cancelled);
        EXPECT_EQ(joinerSide.settings.pairedMac(), std::nullopt);
        EXPECT_TRUE(joinerSide.keys.keys().isEmpty());
        ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
        EXPECT_EQ(hostSide.settings.pairedMac().has_value(), row.saveSucceeds);
    } else if (row.saveSucceeds) {
        const PairedMac hostMac{hostSide.settings.deviceID(), hostSide.name};
        EXPECT_EQ(await(std::move(join)), hostMac);
        EXPECT_EQ(joinerSide.settings.pairedMac(), hostMac);
        EXPECT_EQ(hostSide.settings.pairedMac(), (PairedMac{joinerSide.settings.deviceID(), QStringLiteral("Laptop")}));
        ASSERT_TRUE(joinerSide.keys.key(hostSide.settings.deviceID()));
        EXPECT_EQ(hostKeys.inner.key(joinerSide.settings.deviceID()), joinerSide.keys.key(hostSide.settings.deviceID()));
        EXPECT_TRUE(log.containsPrefix("pairing", "join: asked to stop after the other computer saved the pairing"));
    } else {
        EXPECT_EQ(pairingErrorOf(std::move(join)).kind(), PairingError::Case::cancelled);
        EXPECT_EQ(joinerSide.settings.pairedMac(), std::nullopt);
        EXPECT_EQ(hostSide.settings.pairedMac(), std::nullopt);
        EXPECT_TRUE(joinerSide.keys.keys().isEmpty());
        EXPECT_TRUE(hostKeys.inner.keys().isEmpty());
    }
    host->cancel();
}

INSTANTIATE_TEST_SUITE_P(Rows, JoinStoppedWhileTheHostSaves,
                         ::testing::Values(StopWhileHostSavesRow{"saved", true}, StopWhileHostSavesRow{"saveFailed", false},
                                           StopWhileHostSavesRow{"abandonedAndSaved", true, true}),
                         RowName());

// The host's save may take longer than a step of the exchange (its keyring asks to be unlocked): the
// joiner still waits for the done, so both sides are paired, never the host alone.
TEST_F(Pairing, AHostSaveLongerThanTheJoinersTimeOutStillPairsBothSides)
{
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    HeldKeyStore hostKeys;
    auto host = makeHost(hostSide, 60.0, &hostKeys);
    const QString code = startHost(*host, hostSide);
    // The app's I/O time-out.
    constexpr double joinerTimeout = 5.0;
    PairingJoiner joiner(joinerSide.settings, joinerSide.keys, ReceiverRestart(), joinerSide.name, finder, 1.0,
                         joinerTimeout, 3.0);

    QCoro::Task<PairedMac> join = joiner.join(code);
    ASSERT_TRUE(spinUntil([&] { return hostKeys.saving.load(); }, std::chrono::seconds(60)));
    QElapsedTimer held;
    held.start();
    spinUntil([&] { return held.elapsed() > qint64(joinerTimeout * 1000) + 1000; }, std::chrono::seconds(60));
    hostKeys.letGo(true);

    EXPECT_EQ(await(std::move(join), std::chrono::seconds(60)), (PairedMac{hostSide.settings.deviceID(), hostSide.name}));
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QList<PairingHostState>{PairingHostStates::Paired{QStringLiteral("Laptop")}});
    EXPECT_EQ(joinerSide.settings.pairedMac(), (PairedMac{hostSide.settings.deviceID(), hostSide.name}));
    EXPECT_EQ(hostKeys.inner.key(joinerSide.settings.deviceID()), joinerSide.keys.key(hostSide.settings.deviceID()));
}

TEST_F(Pairing, StartAfterCancelOrTwiceFails)
{
    Side hostSide("host", QStringLiteral("Studio"));
    auto cancelledFirst = makeHost(hostSide);
    cancelledFirst->cancel();
    EXPECT_THROW(await(cancelledFirst->start()), PairingError);

    auto twice = makeHost(hostSide);
    await(twice->start());
    EXPECT_THROW(await(twice->start()), PairingError);
    twice->cancel();
}

TEST_F(Pairing, JoinerFindsTheHostThatTheCodeOpens)
{
    Side firstSide("first", QStringLiteral("First"));
    Side secondSide("second", QStringLiteral("Second"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    auto first = makeHost(firstSide);
    auto second = makeHost(secondSide);
    const QString firstCode = startHost(*first, firstSide);
    QString secondCode = startHost(*second, secondSide);
    while (secondCode == firstCode) {
        // A fresh host for a fresh code: equal codes would make the test meaningless.
        second->cancel();
        finder.setMacs({finder.macs().first()});
        second = makeHost(secondSide);
        secondCode = startHost(*second, secondSide);
    }
    PairingJoiner joiner = makeJoiner(joinerSide);

    EXPECT_EQ(await(joiner.join(secondCode)).name, QStringLiteral("Second"));
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended.last(), PairingHostState(PairingHostStates::Paired{QStringLiteral("Laptop")}));
    EXPECT_EQ(first->state(), PairingHostState(PairingHostStates::Waiting{}));
    first->cancel();
}

// One host seen at two addresses, as on a network with IPv4 and IPv6 (here 127.0.0.1 and its
// IPv4-mapped IPv6 form, which reach the same listener): a typed code costs it one try, not one
// per address, and the right code still works after all but the last try.
TEST_F(Pairing, AHostAtTwoAddressesCountsEachTypedCodeOnce)
{
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    auto host = makeHost(hostSide);
    const QString code = await(host->start());
    const quint16 port = *host->port();
    finder.setMacs({FoundMac{hostSide.settings.deviceID(),
                             hostSide.name,
                             {Endpoint{QHostAddress::LocalHost, port},
                              Endpoint{QHostAddress(QStringLiteral("::ffff:127.0.0.1")), port}}}});
    PairingJoiner joiner = makeJoiner(joinerSide);
    LogCapture log;

    for (int i = 1; i < AppInfo::wrongCodesAllowed; ++i) {
        EXPECT_EQ(pairingErrorOf(joiner.join(otherCode(code))).kind(), PairingError::Case::wrongCode);
        ASSERT_TRUE(spinUntil([&] { return log.messages(QStringLiteral("pairing")).count(QStringLiteral("a Mac tried a wrong code")) == i; }));
        EXPECT_EQ(host->state(), PairingHostState(PairingHostStates::Waiting{}));
    }
    EXPECT_EQ(await(joiner.join(code)).id, hostSide.settings.deviceID());
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, (QList<PairingHostState>{PairingHostStates::Paired{QStringLiteral("Laptop")}}));
    EXPECT_EQ(log.messages(QStringLiteral("pairing")).count(QStringLiteral("a Mac tried a wrong code")),
              AppInfo::wrongCodesAllowed - 1);
}

// Someone publishes a pairing service under the real host's id, is listed first and refuses the
// code. A refusal cannot be told from the real host's own (which counts a try each time), so the
// join stops at that id: the real host is not asked, and loses no try.
TEST_F(Pairing, ARefusalUnderAHostsIdEndsTheJoinThere)
{
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    auto host = makeHost(hostSide);
    const QString code = await(host->start());
    SecureListener fake(
        PairingCrypto::pairingPreSharedKey(otherCode(code)), std::nullopt, nullptr,
        [](std::unique_ptr<SecureConnection> connection) { connection->close(); }, [] {}, QHostAddress::LocalHost);
    const Endpoint fakeEndpoint{QHostAddress::LocalHost, await(fake.start(0))};
    finder.setMacs({FoundMac{hostSide.settings.deviceID(),
                             hostSide.name,
                             {fakeEndpoint, Endpoint{QHostAddress::LocalHost, *host->port()}}}});
    PairingJoiner joiner = makeJoiner(joinerSide);
    LogCapture log;

    EXPECT_EQ(pairingErrorOf(joiner.join(code)).kind(), PairingError::Case::wrongCode);
    EXPECT_FALSE(log.contains(QStringLiteral("pairing"), QStringLiteral("a Mac tried a wrong code")));
    EXPECT_EQ(host->state(), PairingHostState(PairingHostStates::Waiting{}));
    fake.stop();
    host->cancel();
}

// Someone else publishes a pairing service under the real host's id, and is listed first: one that
// cannot be reached, or that takes the code and then hangs up, does not keep the join from the
// real host.
enum class FakeHost { knowsTheCodeButHangsUp, nothingListening };

struct FakeHostRow {
    const char *name;
    FakeHost fake;
};

class JoinPastAFakeHost : public Pairing, public ::testing::WithParamInterface<FakeHostRow>
{
};

TEST_P(JoinPastAFakeHost, PairsWithTheRealOne)
{
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    auto host = makeHost(hostSide);
    const QString code = await(host->start());
    const Endpoint real{QHostAddress::LocalHost, *host->port()};

    SecureListener fake(
        PairingCrypto::pairingPreSharedKey(code), std::nullopt, nullptr,
        [](std::unique_ptr<SecureConnection> connection) { connection->close(); }, [] {}, QHostAddress::LocalHost);
    Endpoint fakeEndpoint{QHostAddress::LocalHost, await(fake.start(0))};
    if (GetParam().fake == FakeHost::nothingListening)
        fake.stop();
    finder.setMacs({FoundMac{hostSide.settings.deviceID(), hostSide.name, {fakeEndpoint, real}}});

    PairingJoiner joiner = makeJoiner(joinerSide);
    EXPECT_EQ(await(joiner.join(code)), (PairedMac{hostSide.settings.deviceID(), hostSide.name}));
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, (QList<PairingHostState>{PairingHostStates::Paired{QStringLiteral("Laptop")}}));
    EXPECT_EQ(hostSide.keys.key(joinerSide.settings.deviceID()), joinerSide.keys.key(hostSide.settings.deviceID()));
    fake.stop();
}

INSTANTIATE_TEST_SUITE_P(Rows, JoinPastAFakeHost,
                         ::testing::Values(FakeHostRow{"knowsTheCodeButHangsUp", FakeHost::knowsTheCodeButHangsUp},
                                           FakeHostRow{"nothingListening", FakeHost::nothingListening}),
                         RowName());

TEST_F(Pairing, NoHostShowingACode)
{
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    PairingJoiner joiner = makeJoiner(joinerSide);
    LogCapture log;
    EXPECT_EQ(pairingErrorOf(joiner.join(QStringLiteral("12345"))).kind(), PairingError::Case::notSixDigits);
    EXPECT_EQ(finder.findAllCalls, 0);
    EXPECT_EQ(pairingErrorOf(joiner.join(QStringLiteral("123456"))).kind(), PairingError::Case::noMacShowingCode);
    EXPECT_TRUE(log.contains(QStringLiteral("pairing"), QStringLiteral("join: no Mac is showing a code")));
}

// A client that knows the code but does not speak the protocol.
QCoro::Task<void> sendGarbage(Endpoint to, QString code)
{
    std::unique_ptr<SecureConnection> connection =
        co_await SecureConnection::connect(to, PairingCrypto::pairingPreSharedKey(code), 3.0);
    const QByteArray frame = FrameCodec::encode(QByteArray("this is not json"), 65536);
    co_await connection->sendBytes(frame, 3.0);
    // Wait for the host to give up on us.
    try {
        co_await connection->receiveFrameData(3.0);
    } catch (...) {
    }
    connection->close();
}

QCoro::Task<void> sendHello(Endpoint to, QString code, PairingHello hello)
{
    std::unique_ptr<SecureConnection> connection =
        co_await SecureConnection::connect(to, PairingCrypto::pairingPreSharedKey(code), 3.0);
    co_await connection->sendFrame(hello, 3.0);
    try {
        co_await connection->receiveFrameData(3.0);
    } catch (...) {
    }
    connection->close();
}

TEST_F(Pairing, HostCountsAClientThatDoesNotSpeakTheProtocol)
{
    Side hostSide("host", QStringLiteral("Studio"));
    auto host = makeHost(hostSide);
    const QString code = startHost(*host, hostSide);
    const Endpoint endpoint{QHostAddress::LocalHost, *host->port()};
    LogCapture log;

    await(sendGarbage(endpoint, code));
    ASSERT_TRUE(spinUntil([&] {
        return log.contains(QStringLiteral("pairing"), QStringLiteral("pairing did not finish on the host"));
    }));
    // Own id, a key of the wrong size: refused as not understood.
    await(sendHello(endpoint, code, PairingHello{1, hostSide.settings.deviceID(), QStringLiteral("Me"),
                                                 QString::fromLatin1(QByteArray(32, 'k').toBase64())}));
    ASSERT_TRUE(spinUntil([&] {
        return log.contains(QStringLiteral("pairing"),
                            QStringLiteral("pairing: the other Mac sent a hello that was not understood"));
    }));
    EXPECT_TRUE(ended.isEmpty());
    await(sendHello(endpoint, code, PairingHello{1, QStringLiteral("OTHER"), QStringLiteral("Me"),
                                                 QString::fromLatin1(QByteArray(33, 'k').toBase64())}));
    // The third failed attempt ends hosting; nothing was saved.
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, (QList<PairingHostState>{PairingHostStates::TooManyWrongCodes{}}));
    EXPECT_EQ(hostSide.settings.pairedMac(), std::nullopt);
    EXPECT_TRUE(hostSide.keys.keys().isEmpty());
}

TEST_F(Pairing, CancelBeforeTheSaveSavesNothingAndTheJoinerGetsNoDone)
{
    Side hostSide("host", QStringLiteral("Studio"));
    auto host = makeHost(hostSide);
    const QString code = startHost(*host, hostSide);
    const Endpoint endpoint{QHostAddress::LocalHost, *host->port()};

    // A joiner that connected with the right code; hosting is cancelled before its hello arrives.
    std::unique_ptr<SecureConnection> connection =
        await(SecureConnection::connect(endpoint, PairingCrypto::pairingPreSharedKey(code), 3.0));
    host->cancel();
    const PairingHello hello{1, QStringLiteral("JOINER"), QStringLiteral("Laptop"),
                             QString::fromLatin1(PairingCrypto::makeKeyPair().publicKey().toBase64())};
    try {
        await(connection->sendFrame(hello, 3.0));
    } catch (...) {
    }
    // Whatever the host still says, it is never a done.
    bool doneSeen = false;
    try {
        for (;;) {
            const QJsonObject frame = FrameCodec::decodeObject(await(connection->receiveFrameData(10.0)));
            doneSeen = doneSeen || PairingDone::fromJson(frame).has_value();
        }
    } catch (...) {
    }
    connection->close();
    EXPECT_FALSE(doneSeen);
    EXPECT_EQ(ended, QList<PairingHostState>{PairingHostStates::Cancelled{}});
    EXPECT_EQ(hostSide.settings.pairedMac(), std::nullopt);
    EXPECT_TRUE(hostSide.keys.keys().isEmpty());
}

// One side cannot write its settings file (read-only, full): its pairing record cannot be
// written, which is a failed save there. The host saves before it says done, so a host that
// cannot record the pairing leaves both sides as they were; a joiner learns of its failure only
// after the host's done, so the host stays paired and the joiner reports the failure.
TEST_F(Pairing, AHostThatCannotWriteFailsTheTryAndKeepsTheOldPairing)
{
    // Each side has been paired with some other computer before.
    const PairedMac old{QStringLiteral("OLD-ID"), QStringLiteral("Old desk")};
    const QByteArray oldKey(32, 'o');
    QTemporaryDir scratch;
    const QString seedPath = scratch.filePath(QStringLiteral("seed.ini"));
    {
        QSettings seed(seedPath, QSettings::IniFormat);
        seed.setValue(QStringLiteral("deviceID"), QStringLiteral("WITH-A-READ-ONLY-FILE"));
        seed.setValue(QStringLiteral("pairedMac"), old.toJson());
    }
    QFile seedFile(seedPath);
    ASSERT_TRUE(seedFile.open(QIODevice::ReadOnly));
    test::UnwritableSettings unwritable(seedFile.readAll());

    Side hostSide(unwritable.domain, QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    joinerSide.settings.setPairedMac(old);
    for (Side *side : {&hostSide, &joinerSide})
        side->keys.save(oldKey, old.id);
    const QByteArray hostFile = unwritable.bytes();

    auto host = makeHost(hostSide);
    const QString code = startHost(*host, hostSide);
    PairingJoiner joiner = makeJoiner(joinerSide);
    LogCapture log;
    EXPECT_EQ(pairingErrorOf(joiner.join(code)).kind(), PairingError::Case::failed);

    EXPECT_TRUE(log.containsPrefix(QStringLiteral("app"), QStringLiteral("could not write the settings file ") + unwritable.file));
    // The host is as it was, on disk and for every reader in this run.
    EXPECT_EQ(unwritable.bytes(), hostFile);
    EXPECT_EQ(hostSide.settings.pairedMac(), old);
    EXPECT_EQ(SettingsStore(hostSide.domain).pairedMac(), old);
    EXPECT_EQ(hostSide.keys.keys(), (QHash<QString, QByteArray>{{old.id, oldKey}}));
    EXPECT_TRUE(log.contains(QStringLiteral("pairing"), QStringLiteral("pairing did not finish on the host")));
    // Nothing was said done, so the joiner saved nothing either.
    EXPECT_EQ(joinerSide.settings.pairedMac(), old);
    EXPECT_EQ(joinerSide.keys.keys(), (QHash<QString, QByteArray>{{old.id, oldKey}}));
    EXPECT_TRUE(ended.isEmpty()) << "a failed save is a failed attempt, not the end of hosting";
    host->cancel();
    EXPECT_EQ(ended, QList<PairingHostState>{PairingHostStates::Cancelled{}});
}

// A keyring whose collection is locked and whose unlock is refused (nobody answers the prompt): a
// read of an absent key answers none, as from an open one, and a save fails.
class RefusedUnlockKeyStore final : public KeyStore
{
public:
    void save(const QByteArray &, const QString &) override
    {
        throw KeyStoreError(KeyStoreError::Case::saveFailed, 2);
    }
    std::optional<QByteArray> key(const QString &) override { return std::nullopt; }
    void remove(const QString &) override {}
    void unlockForSaving() override
    {
        ++unlockAsks;
        throw KeyStoreError(KeyStoreError::Case::saveFailed, 2);
    }
    std::atomic<int> unlockAsks = 0;
};

// A joiner that could not keep the pairing (its settings file cannot be written, its keyring does
// not answer, or its keyring is locked and the unlock is refused) says so before it says anything
// to a host: as often as the host allows tries, the host hears nothing, counts nothing and saves
// nothing, and still pairs with a joiner that can.
enum class CannotSaveCause { settingsFileUnwritable, keyringUnanswered, keyringUnlockRefused };

struct CannotSaveRow {
    const char *name;
    CannotSaveCause cause;
    const char *logged;
};

class JoinerThatCannotSave : public Pairing, public ::testing::WithParamInterface<CannotSaveRow>
{
};

TEST_P(JoinerThatCannotSave, SaysSoAndSendsNothing)
{
    const CannotSaveRow &row = GetParam();
    test::UnwritableSettings unwritable("deviceID=WITH-A-READ-ONLY-FILE\n");
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide = row.cause == CannotSaveCause::settingsFileUnwritable
                          ? Side(unwritable.domain, QStringLiteral("Laptop"))
                          : Side("joiner", QStringLiteral("Laptop"));
    FailingKeyStore unanswered;
    RefusedUnlockKeyStore locked;
    KeyStore &joinerKeys = row.cause == CannotSaveCause::keyringUnanswered      ? static_cast<KeyStore &>(unanswered)
                           : row.cause == CannotSaveCause::keyringUnlockRefused ? static_cast<KeyStore &>(locked)
                                                                                : joinerSide.keys;
    auto host = makeHost(hostSide);
    const QString code = startHost(*host, hostSide);
    PairingJoiner joiner(joinerSide.settings, joinerKeys, ReceiverRestart(), joinerSide.name, finder, 1.0, ioTimeout, 3.0);
    LogCapture log;

    for (int i = 0; i < AppInfo::wrongCodesAllowed; ++i)
        EXPECT_EQ(pairingErrorOf(joiner.join(code)).kind(), PairingError::Case::cannotSave);

    EXPECT_TRUE(log.containsPrefix(QStringLiteral("pairing"), QString::fromLatin1(row.logged)));
    EXPECT_EQ(finder.findAllCalls, 0) << "the joiner looked for hosts";
    if (row.cause == CannotSaveCause::keyringUnlockRefused) {
        EXPECT_EQ(locked.unlockAsks, AppInfo::wrongCodesAllowed) << "each join asks for the unlock";
    }
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_TRUE(host->port()) << "the host stopped hosting";
    EXPECT_EQ(hostSide.settings.pairedMac(), std::nullopt);
    EXPECT_TRUE(hostSide.keys.keys().isEmpty());
    EXPECT_EQ(joinerSide.settings.pairedMac(), std::nullopt);
    EXPECT_TRUE(joinerSide.keys.keys().isEmpty());

    Side able("able", QStringLiteral("Desk"));
    PairingJoiner ableJoiner = makeJoiner(able);
    EXPECT_EQ(await(ableJoiner.join(code)), (PairedMac{hostSide.settings.deviceID(), hostSide.name}));
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QList<PairingHostState>{PairingHostStates::Paired{QStringLiteral("Desk")}});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JoinerThatCannotSave,
    ::testing::Values(
        CannotSaveRow{"settingsFileUnwritable", CannotSaveCause::settingsFileUnwritable,
                      "join: not started, the settings folder "},
        CannotSaveRow{"keyringUnanswered", CannotSaveCause::keyringUnanswered,
                      "join: not started, the keyring does not answer"},
        CannotSaveRow{"keyringLockedAndTheUnlockRefused", CannotSaveCause::keyringUnlockRefused,
                      "join: not started, the keyring was not unlocked"}),
    RowName());

// The joiner's settings file is on a disk with a few pages left. A write of the pairing record
// takes several at once (the file's lock, the lock and the temporary file Qt makes to write the new
// copy), so the joiner's check must need what its save needs: it ends with cannotSave before any
// hello, or both sides are paired. Never the host alone.
struct FullDiskRow {
    const char *name;
    int freePages;
    bool mustPair;
};

class JoinerOnAFullDisk : public Pairing, public ::testing::WithParamInterface<FullDiskRow>
{
};

TEST_P(JoinerOnAFullDisk, SaysItCannotSaveBeforeAnyHelloOrPairsBothSides)
{
    const FullDiskRow &row = GetParam();
    if (!test::SmallDisk::possible())
        GTEST_SKIP() << "a small file system is mounted only in a private mount namespace (needs root)";
    // Only the joiner's file is on the small disk: its domain names a folder of its own.
    test::SmallDisk disk(SettingsStore::preferencesFolder() + QStringLiteral("/small-disk"));
    ASSERT_TRUE(disk.mounted()) << disk.error().toStdString();
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide(QStringLiteral("small-disk/com.ostravelmund.kelvandrum.tests.pairing-joiner-%1")
                        .arg(QCoreApplication::applicationPid()),
                    QStringLiteral("Laptop"), true);
    // The joiner has run before: its id is on the disk, then the disk fills up.
    const QString joinerID = joinerSide.settings.deviceID();
    const QString joinerFile = SettingsStore::fileFor(joinerSide.domain);
    ASSERT_TRUE(QFile::exists(joinerFile));
    ASSERT_NO_FATAL_FAILURE(disk.leaveFree(row.freePages));
    QFile before(joinerFile);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray joinerBytes = before.readAll();

    auto host = makeHost(hostSide);
    const QString code = startHost(*host, hostSide);
    PairingJoiner joiner = makeJoiner(joinerSide);
    LogCapture log;
    std::optional<PairedMac> paired;
    std::optional<PairingError> error;
    try {
        paired = await(joiner.join(code));
    } catch (const PairingError &e) {
        error = e;
    }

    const PairedMac hostMac{hostSide.settings.deviceID(), hostSide.name};
    if (paired) {
        EXPECT_EQ(*paired, hostMac);
        EXPECT_EQ(joinerSide.settings.pairedMac(), hostMac);
        EXPECT_EQ(SettingsStore(joinerSide.domain).pairedMac(), hostMac);
        EXPECT_EQ(hostSide.settings.pairedMac(), (PairedMac{joinerID, QStringLiteral("Laptop")}));
        const std::optional<QByteArray> joinerKey = joinerSide.keys.key(hostMac.id);
        ASSERT_TRUE(joinerKey);
        EXPECT_EQ(hostSide.keys.key(joinerID), joinerKey);
        ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
        EXPECT_EQ(ended, QList<PairingHostState>{PairingHostStates::Paired{QStringLiteral("Laptop")}});
    } else {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), PairingError::Case::cannotSave) << error->describe().toStdString();
        EXPECT_FALSE(row.mustPair) << "with room enough the joiner pairs";
        EXPECT_TRUE(log.containsPrefix(QStringLiteral("pairing"), QStringLiteral("join: not started, ")));
        EXPECT_EQ(finder.findAllCalls, 0) << "the joiner looked for hosts";
        EXPECT_EQ(hostSide.settings.pairedMac(), std::nullopt) << "the host was paired alone";
        EXPECT_TRUE(hostSide.keys.keys().isEmpty());
        EXPECT_EQ(joinerSide.settings.pairedMac(), std::nullopt);
        EXPECT_TRUE(joinerSide.keys.keys().isEmpty());
        QFile after(joinerFile);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), joinerBytes);
        // The host keeps its code and its tries: a joiner that can save still pairs with it.
        EXPECT_TRUE(ended.isEmpty());
        Side able("able", QStringLiteral("Desk"));
        PairingJoiner ableJoiner = makeJoiner(able);
        EXPECT_EQ(await(ableJoiner.join(code)), hostMac);
        ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
        EXPECT_EQ(ended, QList<PairingHostState>{PairingHostStates::Paired{QStringLiteral("Desk")}});
    }
    // Nothing of the check or the save is left beside the file.
    QStringList left = QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(test::SmallDisk::fillerName());
    EXPECT_EQ(left, QStringList{QFileInfo(joinerFile).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Rows, JoinerOnAFullDisk,
                         ::testing::Values(FullDiskRow{"noPageFree", 0, false}, FullDiskRow{"onePageFree", 1, false},
                                           FullDiskRow{"twoPagesFree", 2, false},
                                           FullDiskRow{"threePagesFree", 3, false},
                                           FullDiskRow{"roomEnough", 8, true}),
                         RowName());

// The host is asked to end right after its save, before its done has gone out (the quit stops the
// pairing window): the save is not over until the done is out, so a stop waits for it, and the
// report is paired on both sides.
TEST_F(Pairing, AnEndBetweenTheSaveAndTheDoneWaitsForTheDone)
{
    Side hostSide("host", QStringLiteral("Studio"));
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    std::unique_ptr<PairingHost> host;
    std::optional<bool> savingAtTheEnd;
    // The last step of the host's save: the end is asked for from the event loop, first thing after.
    ReceiverRestart restart = [&host, &savingAtTheEnd]() -> QCoro::Task<void> {
        QMetaObject::invokeMethod(
            host.get(),
            [&host, &savingAtTheEnd] {
                savingAtTheEnd = host->mayBeSaving();
                host->cancel();
            },
            Qt::QueuedConnection);
        return []() -> QCoro::Task<void> { co_return; }();
    };
    host = std::make_unique<PairingHost>(hostSide.settings, hostSide.keys, restart, hostSide.name, 60.0,
                                         AppInfo::wrongCodesAllowed, QString::fromLatin1(type), ioTimeout,
                                         [this](PairingHostState state) { ended.append(state); }, &advertising,
                                         QHostAddress::LocalHost);
    const QString code = startHost(*host, hostSide);
    PairingJoiner joiner = makeJoiner(joinerSide);

    EXPECT_EQ(await(joiner.join(code)), (PairedMac{hostSide.settings.deviceID(), hostSide.name}));
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(savingAtTheEnd, true);
    EXPECT_EQ(ended, QList<PairingHostState>{PairingHostStates::Paired{QStringLiteral("Laptop")}});
    EXPECT_FALSE(host->mayBeSaving());
    EXPECT_EQ(hostSide.settings.pairedMac(), (PairedMac{joinerSide.settings.deviceID(), QStringLiteral("Laptop")}));
}

// A host that reads the joiner's hello and then says nothing, so the join waits mid-exchange.
struct SilentHost {
    explicit SilentHost(QString code)
        : listener(PairingCrypto::pairingPreSharedKey(code), std::nullopt, nullptr,
                   [this](std::unique_ptr<SecureConnection> c) { connections.push_back(std::move(c)); }, [] {},
                   QHostAddress::LocalHost)
    {
    }
    SecureListener listener;
    std::vector<std::unique_ptr<SecureConnection>> connections;
};

TEST_F(Pairing, StoppedJoinSavesNothingAndSaysCancelled)
{
    Side joinerSide("joiner", QStringLiteral("Laptop"));
    const QString code = QStringLiteral("424242");
    SilentHost silent(code);
    const quint16 port = await(silent.listener.start(0));
    finder.setMacs({FoundMac{QStringLiteral("SILENT"), QStringLiteral("Silent"), {Endpoint{QHostAddress::LocalHost, port}}}});
    PairingJoiner joiner = makeJoiner(joinerSide);

    QCoro::Task<PairedMac> join = joiner.join(code);
    ASSERT_TRUE(spinUntil([&] { return !silent.connections.empty(); }));
    joiner.cancel();
    // A join whose hello went out waits for the host; this one goes away without saving.
    silent.connections.front()->close();
    EXPECT_EQ(pairingErrorOf(std::move(join)).kind(), PairingError::Case::cancelled);
    EXPECT_EQ(joinerSide.settings.pairedMac(), std::nullopt);
    EXPECT_TRUE(joinerSide.keys.keys().isEmpty());
    silent.listener.stop();
}

TEST(PairingSaverTest, NewPairingReplacesTheOldOneAndARefusedKeyChangesNothing)
{
    const QString domain =
        QStringLiteral("com.ostravelmund.kelvandrum.tests.saver-%1").arg(QCoreApplication::applicationPid());
    QFile::remove(SettingsStore::fileFor(domain));
    SettingsStore settings(domain);
    MemoryKeyStore keys;
    int restarts = 0;
    auto restart = [&restarts]() -> QCoro::Task<void> {
        ++restarts;
        co_return;
    };
    LogCapture log;

    const PairedMac old{QStringLiteral("OLD"), QStringLiteral("Old")};
    await(PairingSaver::save(old, QByteArray(32, 'o'), settings, keys, restart));
    const PairedMac fresh{QStringLiteral("NEW"), QStringLiteral("New")};
    await(PairingSaver::save(fresh, QByteArray(32, 'n'), settings, keys, restart));
    EXPECT_EQ(settings.pairedMac(), fresh);
    EXPECT_EQ(keys.keys(), (QHash<QString, QByteArray>{{QStringLiteral("NEW"), QByteArray(32, 'n')}}));
    EXPECT_EQ(restarts, 2);

    // The same computer again: its key is replaced and kept.
    await(PairingSaver::save(fresh, QByteArray(32, 'm'), settings, keys, {}));
    EXPECT_EQ(keys.keys(), (QHash<QString, QByteArray>{{QStringLiteral("NEW"), QByteArray(32, 'm')}}));

    FailingKeyStore failing;
    EXPECT_THROW(await(PairingSaver::save(old, QByteArray(32, 'x'), settings, failing, restart)), KeyStoreError);
    EXPECT_EQ(settings.pairedMac(), fresh);
    EXPECT_EQ(restarts, 2);
    QFile::remove(SettingsStore::fileFor(domain));
}

} // namespace

namespace {

// A pairing whose record cannot be written is not made: the keys are as they were (a new
// computer's key taken back, the same computer's old key put back) and the receiver keeps its
// pairing. The same computer under the same name needs no write at all.
struct RecordNotWrittenRow {
    const char *name;
    PairedMac peer;
    bool saved;
};

class RecordNotWritten : public ::testing::TestWithParam<RecordNotWrittenRow>
{
};

const PairedMac recorded{QStringLiteral("OLD-ID"), QStringLiteral("Old desk")};

TEST_P(RecordNotWritten, LeavesTheKeysAsTheyWere)
{
    const RecordNotWrittenRow &row = GetParam();
    QTemporaryDir scratch;
    const QString seedPath = scratch.filePath(QStringLiteral("seed.ini"));
    {
        QSettings seed(seedPath, QSettings::IniFormat);
        seed.setValue(QStringLiteral("pairedMac"), recorded.toJson());
    }
    QFile seedFile(seedPath);
    ASSERT_TRUE(seedFile.open(QIODevice::ReadOnly));
    test::UnwritableSettings unwritable(seedFile.readAll());
    SettingsStore settings(unwritable.domain);
    MemoryKeyStore keys;
    keys.save(QByteArray(32, 'o'), recorded.id);
    int restarts = 0;
    auto restart = [&restarts]() -> QCoro::Task<void> {
        ++restarts;
        co_return;
    };

    if (row.saved) {
        await(PairingSaver::save(row.peer, QByteArray(32, 'n'), settings, keys, restart));
        EXPECT_EQ(keys.keys(), (QHash<QString, QByteArray>{{recorded.id, QByteArray(32, 'n')}}));
        EXPECT_EQ(restarts, 1);
    } else {
        EXPECT_THROW(await(PairingSaver::save(row.peer, QByteArray(32, 'n'), settings, keys, restart)), SettingsError);
        EXPECT_EQ(keys.keys(), (QHash<QString, QByteArray>{{recorded.id, QByteArray(32, 'o')}}));
        EXPECT_EQ(restarts, 0);
    }
    EXPECT_EQ(settings.pairedMac(), recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordNotWritten,
    ::testing::Values(RecordNotWrittenRow{"anotherComputer", {QStringLiteral("NEW-ID"), QStringLiteral("New")}, false},
                      RecordNotWrittenRow{"theSameComputerRenamed", {recorded.id, QStringLiteral("Renamed")}, false},
                      RecordNotWrittenRow{"theSameComputerAsRecorded", recorded, true}),
    RowName());

} // namespace
