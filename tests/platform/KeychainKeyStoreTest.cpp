#include "platform/KeychainKeyStore.h"

#include "base/BlockingCalls.h"

// GLib's headers use "signals" as a field name, which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "RowName.h"
#include "TestAsync.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace kelvandrum;

// These tests write to the Secret Service of the session bus they find. KeychainKeyStoreTest.cmake runs
// them under tests/support/with-secret-service.sh, which gives them a private bus and keyring.

namespace {

QString uniqueService()
{
    return QStringLiteral("com.ostravelmund.kelvandrum.tests.") + QUuid::createUuid().toString(QUuid::Id128);
}

// How many items the service holds for these attributes, asked over D-Bus by a separate client.
int itemCount(const QString &service, const QString &account)
{
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                 QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                 QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
                 QStringLiteral("{'service': '%1', 'account': '%2'}").arg(service, account)});
    if (!gdbus.waitForFinished(10000) || gdbus.exitCode() != 0)
        return -1;
    return QString::fromUtf8(gdbus.readAllStandardOutput()).count(QStringLiteral("/org/freedesktop/secrets/collection/"));
}

// The login keyring of tests/support/with-secret-service.sh and its password.
constexpr char loginCollection[] = "/org/freedesktop/secrets/collection/login";
constexpr char loginPassword[] = "throwaway-test-password";

// Calls a method of the keyring daemon over the session bus; false when it fails.
bool callKeyring(GDBusConnection *bus, const char *path, const char *interface, const char *method, GVariant *arguments,
                 GVariant **reply = nullptr)
{
    GError *error = nullptr;
    GVariant *result = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments,
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
        return false;
    }
    if (reply)
        *reply = result;
    else
        g_variant_unref(result);
    return true;
}

// Locks the login keyring as a session does (then nothing can be stored in it or read from it:
// no one is there to answer an unlock prompt), or unlocks it with its password through the
// daemon's own interface, as the login does.
bool lockLoginKeyring(bool locked)
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    bool done = false;
    if (locked) {
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&paths, "o", loginCollection);
        done = callKeyring(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(ao)", &paths));
    } else {
        // The password goes in a "plain" session of this same connection.
        GVariant *opened = nullptr;
        if (callKeyring(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                        g_variant_new("(sv)", "plain", g_variant_new_string("")), &opened)) {
            GVariant *output = nullptr;
            const gchar *session = nullptr;
            g_variant_get(opened, "(v&o)", &output, &session);
            GVariant *noParameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
            GVariant *password =
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, loginPassword, sizeof loginPassword - 1, 1);
            done = callKeyring(bus, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                               "UnlockWithMasterPassword",
                               g_variant_new("(o(o@ay@ays))", loginCollection, session, noParameters, password,
                                             "text/plain"));
            g_variant_unref(output);
            g_variant_unref(opened);
        }
    }
    g_object_unref(bus);
    return done;
}

class KeychainKeyStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("KELVANDRUM_KEYRING_LOG"))
            GTEST_FAIL() << "run through tests/support/with-secret-service.sh so that no real keyring is touched";
    }
    const QString service = uniqueService();
};

QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

struct RoundTripCase {
    const char *name;
    QString account;
    QByteArray key;
};

class KeyRoundTripTest : public KeychainKeyStoreTest, public ::testing::WithParamInterface<RoundTripCase>
{};

TEST_P(KeyRoundTripTest, savedBytesReadBackUnchangedUntilRemoved)
{
    const RoundTripCase &row = GetParam();
    KeychainKeyStore store(service);
    store.save(row.key, row.account);
    EXPECT_EQ(store.key(row.account), std::optional<QByteArray>(row.key));
    // Nothing is held in memory: another store on the service sees the same item.
    KeychainKeyStore other(service);
    EXPECT_EQ(other.key(row.account), std::optional<QByteArray>(row.key));
    EXPECT_EQ(itemCount(service, row.account), 1);

    other.remove(row.account);
    EXPECT_EQ(store.key(row.account), std::nullopt);
    EXPECT_EQ(itemCount(service, row.account), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyRoundTripTest,
    ::testing::Values(RoundTripCase{"linkKeyOfRandomBytes", QStringLiteral("5B1C2D3E-0000-4000-8000-00000000000A"),
                                    randomBytes(32)},
                      RoundTripCase{"everyByteValueIncludingZero", QStringLiteral("A"), everyByteValue()},
                      RoundTripCase{"notUtf8", QStringLiteral("B"), QByteArray("\xff\xfe\xc3(\x80", 5)},
                      RoundTripCase{"aiKeyText", QStringLiteral("openai"), QByteArray("sk-proj-Ab3_x-Üñ")},
                      RoundTripCase{"largeKey", QStringLiteral("C"), randomBytes(64 * 1024)},
                      RoundTripCase{"nonAsciiAccount", QStringLiteral("Ånna’s ünïcode"), QByteArray("k")}),
    RowName());

TEST_F(KeychainKeyStoreTest, savingAgainReplacesTheOnlyItem)
{
    KeychainKeyStore store(service);
    store.save(QByteArray("first"), QStringLiteral("mac"));
    store.save(QByteArray("second\0x", 8), QStringLiteral("mac"));
    EXPECT_EQ(store.key(QStringLiteral("mac")), QByteArray("second\0x", 8));
    EXPECT_EQ(itemCount(service, QStringLiteral("mac")), 1);
}

// A save replaces the key in one step: a reader on another connection sees the old key or the new
// one, never none.
TEST_F(KeychainKeyStoreTest, aReadWhileTheKeyIsReplacedSeesTheOldOrTheNewKey)
{
    KeychainKeyStore store(service);
    store.save(QByteArray("key-0"), QStringLiteral("mac"));
    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    std::atomic<int> missing = 0;
    std::thread reader([&] {
        KeychainKeyStore other(service);
        while (!stop) {
            if (!other.key(QStringLiteral("mac")))
                ++missing;
            ++reads;
        }
    });
    // Overlaps the saves with a number of reads, whatever the machine's speed.
    for (int i = 1; i <= 40 || reads < 100; ++i)
        store.save(QByteArray("key-") + QByteArray::number(i), QStringLiteral("mac"));
    stop = true;
    reader.join();
    EXPECT_EQ(missing, 0) << "of " << reads << " reads";
    EXPECT_TRUE(store.key(QStringLiteral("mac")).value_or(QByteArray()).startsWith("key-"));
    EXPECT_EQ(itemCount(service, QStringLiteral("mac")), 1);
}

TEST_F(KeychainKeyStoreTest, aFailedSaveLeavesTheOldKeyReadable)
{
    KeychainKeyStore store(service);
    store.save(QByteArray("old"), QStringLiteral("mac"));
    ASSERT_TRUE(lockLoginKeyring(true));
    EXPECT_THROW(store.save(QByteArray("new"), QStringLiteral("mac")), KeyStoreError);
    ASSERT_TRUE(lockLoginKeyring(false));
    EXPECT_EQ(store.key(QStringLiteral("mac")), QByteArray("old"));
    EXPECT_EQ(itemCount(service, QStringLiteral("mac")), 1);
}

// A save goes to the default collection: a locked one must be unlocked first. Readying a store for
// a save asks for that unlock; here nobody answers the prompt, so it is refused and the store says
// a save would fail, while a read of an absent key cannot tell a locked collection from an open one.
TEST_F(KeychainKeyStoreTest, readyingForASaveUnlocksTheCollectionOrFailsAsTheSaveWould)
{
    KeychainKeyStore store(service);
    EXPECT_NO_THROW(store.unlockForSaving());
    store.save(QByteArray("before"), QStringLiteral("mac"));

    ASSERT_TRUE(lockLoginKeyring(true));
    EXPECT_EQ(store.key(QStringLiteral("nobody")), std::nullopt);
    try {
        store.unlockForSaving();
        ADD_FAILURE() << "a locked keyring whose unlock nobody answers was called ready";
    } catch (const KeyStoreError &error) {
        EXPECT_EQ(error.kind(), KeyStoreError::Case::saveFailed);
    }
    EXPECT_THROW(store.save(QByteArray("new"), QStringLiteral("mac")), KeyStoreError);

    ASSERT_TRUE(lockLoginKeyring(false));
    EXPECT_NO_THROW(store.unlockForSaving());
    store.save(QByteArray("after"), QStringLiteral("mac"));
    EXPECT_EQ(store.key(QStringLiteral("mac")), QByteArray("after"));
}

TEST_F(KeychainKeyStoreTest, nothingStoredReadsAsNoneAndDeletesSucceed)
{
    KeychainKeyStore store(service);
    EXPECT_EQ(store.key(QStringLiteral("never")), std::nullopt);
    EXPECT_NO_THROW(store.remove(QStringLiteral("never")));
    EXPECT_NO_THROW(store.deleteAll());
}

TEST_F(KeychainKeyStoreTest, deleteAllEmptiesOnlyItsOwnService)
{
    KeychainKeyStore store(service);
    const QString otherService = uniqueService();
    KeychainKeyStore other(otherService);
    store.save(QByteArray("a1"), QStringLiteral("one"));
    store.save(QByteArray("a2"), QStringLiteral("two"));
    other.save(QByteArray("b1"), QStringLiteral("one"));

    store.deleteAll();
    EXPECT_EQ(store.key(QStringLiteral("one")), std::nullopt);
    EXPECT_EQ(store.key(QStringLiteral("two")), std::nullopt);
    EXPECT_EQ(other.key(QStringLiteral("one")), QByteArray("b1"));

    // Removing one account leaves the service's other accounts.
    other.save(QByteArray("b2"), QStringLiteral("two"));
    other.remove(QStringLiteral("one"));
    EXPECT_EQ(other.key(QStringLiteral("one")), std::nullopt);
    EXPECT_EQ(other.key(QStringLiteral("two")), QByteArray("b2"));
}

// The way the app calls the store: awaited from the main thread, each call on the key-store pool.
TEST_F(KeychainKeyStoreTest, callsAwaitedOnThePoolEachLand)
{
    KeychainKeyStore store(service);
    const auto roundTrips = [&]() -> QCoro::Task<int> {
        // All eight are under way before the first is awaited.
        std::vector<QCoro::Task<void>> saves;
        for (int i = 0; i < 8; ++i) {
            saves.push_back(onKeyStorePool<void>([&store, i] {
                store.save(QByteArray::number(i * 7), QStringLiteral("account-%1").arg(i));
            }));
        }
        for (QCoro::Task<void> &save : saves)
            co_await save;
        int matching = 0;
        for (int i = 0; i < 8; ++i) {
            std::function<std::optional<QByteArray>()> read = [&store, i] {
                return store.key(QStringLiteral("account-%1").arg(i));
            };
            const std::optional<QByteArray> key = co_await onKeyStorePool<std::optional<QByteArray>>(read);
            if (key == QByteArray::number(i * 7))
                ++matching;
        }
        co_return matching;
    };
    EXPECT_EQ(kelvandrum::test::await(roundTrips()), 8);
}
