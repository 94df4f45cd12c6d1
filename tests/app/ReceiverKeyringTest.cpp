#include "ReceiverController.h"

#include "base/AppInfo.h"
#include "base/BlockingCalls.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "link/SecureConnection.h"
#include "platform/KeychainKeyStore.h"
#include "platform/SecretServiceWatch.h"
#include "shots/ReceivedStore.h"
#include "transfer/ScreenshotReceiver.h"

#include "FakePorts.h"
#include "LogCapture.h"
#include "RowName.h"
#include "SecureLinkHelpers.h"
#include "TestAsync.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

using namespace kelvandrum;
using namespace kelvandrum::test;

// These tests lock and unlock the login keyring of the Secret Service on the session bus they
// find, and stop and start its daemon. ReceiverKeyringTest.cmake runs them under
// tests/support/with-secret-service.sh, which gives them a private bus that starts no service on
// demand and a throwaway keyring made with a known password.

namespace {

constexpr char keyringPassword[] = "throwaway-test-password"; // as with-secret-service.sh makes it
const QString secrets = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString macA = QStringLiteral("6A1F3C52-0E54-4B8A-9C38-2D1F0B7E9A11");
const QByteArray pairingKey(32, '\x5a');

QDBusMessage callService(const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(secrets, servicePath, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
}

bool lockLoginKeyring()
{
    const QDBusMessage reply =
        callService(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(loginCollection)})});
    return reply.type() == QDBusMessage::ReplyMessage;
}

// As a login unlocks it: with the keyring's password, no prompt. The secret travels in a plain
// session, opened on the same connection as the call.
bool unlockLoginKeyring()
{
    const QDBusMessage opened =
        callService(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return false;
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << QByteArray(keyringPassword) << QStringLiteral("text/plain");
    secret.endStructure();
    const QDBusMessage reply = callService(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                           QStringLiteral("UnlockWithMasterPassword"),
                                           {QVariant::fromValue(QDBusObjectPath(loginCollection)),
                                            QVariant::fromValue(secret)});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool secretServiceOnTheBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(secrets);
}

// Ends the keyring daemon the test runner started; the service is gone from the bus when it returns
// true.
bool stopRunnersKeyringDaemon()
{
    const int pid = qEnvironmentVariableIntValue("KELVANDRUM_KEYRING_PID");
    if (pid <= 0 || ::kill(pid_t(pid), SIGTERM) != 0)
        return false;
    return spinUntil([] { return !secretServiceOnTheBus(); }, std::chrono::seconds(60));
}

// A keyring daemon as the runner starts it, on the same folders: the same login keyring, unlocked.
bool startKeyringDaemon(QProcess &daemon)
{
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!daemon.waitForStarted())
        return false;
    daemon.write(keyringPassword);
    daemon.closeWriteChannel();
    return true;
}

class ReceiverKeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("KELVANDRUM_KEYRING_LOG"))
            GTEST_FAIL() << "run through tests/support/with-secret-service.sh so that no real keyring is touched";
        ASSERT_TRUE(dir.isValid());
        keys.save(pairingKey, macA);
        settings.setPairedMac(PairedMac{macA, QStringLiteral("Studio")});
    }
    ~ReceiverKeyringTest() override
    {
        // Key-store calls still on the pool use the key store below.
        BlockingCalls::keyStorePool().waitForDone(30'000);
        QFile::remove(SettingsStore::fileFor(domain));
    }

    QTemporaryDir dir;
    const QString domain = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SettingsStore settings{domain};
    KeychainKeyStore keys{QStringLiteral("com.ostravelmund.kelvandrum.tests.") + QUuid::createUuid().toString(QUuid::Id128)};
    ReceivedStore store{dir.path(), ReceivedStore::systemClock, AppInfo::maxScreenshotBytes, lcReceive};
    FakeClipboard clipboard;
    FakeNotices notices;
    LogCapture log;
};

// A locked keyring is not a missing key: the read fails, so the receiver can tell the two apart.
TEST_F(ReceiverKeyringTest, aKeyInALockedKeyringCannotBeReadRatherThanMissing)
{
    ASSERT_TRUE(lockLoginKeyring());

    EXPECT_THROW(await(onKeyStorePool<std::optional<QByteArray>>([this] { return keys.key(macA); }),
                       std::chrono::seconds(60)),
                 KeyStoreError);
    const std::optional<QByteArray> missing = await(
        onKeyStorePool<std::optional<QByteArray>>([this] { return keys.key(QStringLiteral("someone else")); }),
        std::chrono::seconds(60));
    EXPECT_FALSE(missing);

    ASSERT_TRUE(unlockLoginKeyring());
    EXPECT_EQ(await(onKeyStorePool<std::optional<QByteArray>>([this] { return keys.key(macA); }),
                    std::chrono::seconds(60)),
              pairingKey);
}

// The key cannot be read as the app starts, and becomes readable later with no restart of
// anything: the keyring is locked (an autostart before the login unlocked it), or the Secret Service
// is not on the bus (its daemon comes up after an early autostart, or restarts; the key was saved
// through the daemon that went away, as under a running app). The receiver waits, the menu can say
// so, and it listens as soon as the key can be read.
struct KeyComesBackRow {
    const char *name;
    bool (*takeAway)(QProcess &daemon);
    bool (*giveBack)(QProcess &daemon);
};

class KeyComesBack : public ReceiverKeyringTest, public ::testing::WithParamInterface<KeyComesBackRow>
{
protected:
    ~KeyComesBack() override
    {
        daemon.terminate();
        daemon.waitForFinished(10'000);
    }

    QProcess daemon; // a keyring daemon the row starts, if any
};

TEST_P(KeyComesBack, TheReceiverListensOnceTheKeyCanBeRead)
{
    ASSERT_TRUE(GetParam().takeAway(daemon));
    SecretServiceWatch watch;
    ReceiverController controller(settings, keys, store, clipboard, notices, nullptr,
                                  QHostAddress(QHostAddress::LocalHost), &watch);

    controller.start();
    ASSERT_TRUE(spinUntil([&] { return controller.waitingForKey(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(log.contains("receive", "not listening: the key could not be read"));
    EXPECT_FALSE(controller.receiver()->listeningPort());

    ASSERT_TRUE(GetParam().giveBack(daemon));
    ASSERT_TRUE(spinUntil([&] { return controller.receiver()->listeningPort().has_value(); },
                          std::chrono::seconds(60)));
    EXPECT_FALSE(controller.waitingForKey());
    const Endpoint listening{QHostAddress(QHostAddress::LocalHost), *controller.receiver()->listeningPort()};
    EXPECT_FALSE(outcomeOf(SecureConnection::connect(listening, pairingKey, 10.0)).error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeyComesBack,
    ::testing::Values(
        KeyComesBackRow{"lockedThenUnlocked", [](QProcess &) { return lockLoginKeyring(); },
                        [](QProcess &) { return unlockLoginKeyring(); }},
        KeyComesBackRow{"serviceGoneThenBack", [](QProcess &) { return stopRunnersKeyringDaemon(); },
                        [](QProcess &daemon) { return startKeyringDaemon(daemon); }}),
    RowName());

} // namespace
