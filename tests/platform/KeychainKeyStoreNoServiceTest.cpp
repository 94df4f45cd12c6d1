#include "platform/KeychainKeyStore.h"

#include "RowName.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kelvandrum;

// When no Secret Service answers, every operation fails with the store's error: the key is never
// kept in a file or in memory instead. GLib keeps the first session bus it reaches for the whole
// process, so the rows run from "no bus" to "a bus", and ctest runs each row in a process of its own.

namespace {

enum class Bus { none, unreachable, withoutSecretService };

struct NoServiceCase {
    const char *name;
    Bus bus;
    std::optional<int> status;  // the GError code expected, where GLib fixes it
};

} // namespace

class NoSecretServiceTest : public ::testing::TestWithParam<NoServiceCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Throwaway home and XDG folders, to show that nothing lands in any of them.
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = root.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(QDir().mkpath(folder));
            qputenv(name, QFile::encodeName(folder));
        }
        QFile::setPermissions(root.filePath(QStringLiteral("XDG_RUNTIME_DIR")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            qunsetenv(name);

        switch (GetParam().bus) {
        case Bus::none:
            break;
        case Bus::unreachable:
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(busFolder.filePath("missing")));
            break;
        case Bus::withoutSecretService:
            startBareBus();
            break;
        }
    }

    void TearDown() override
    {
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished(5000);
        }
    }

    // A bus with no service folders, so nothing can be started on it by activation.
    void startBareBus()
    {
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=" KELVANDRUM_TEST_SOURCE_DIR "/support/bus-without-services.conf"),
                   QStringLiteral("--address=unix:dir=") + busFolder.path(), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted(5000));
        QByteArray address;
        while (!address.contains('\n') && bus.waitForReadyRead(5000))
            address += bus.readAllStandardOutput();
        ASSERT_TRUE(address.contains('\n')) << "no bus address";
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
    }

    QStringList filesUnder(const QString &folder) const
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

    QTemporaryDir root;
    QTemporaryDir busFolder;
    QProcess bus;
};

TEST_P(NoSecretServiceTest, everyOperationFailsWithTheStatusAndNothingIsKeptElsewhere)
{
    const NoServiceCase &row = GetParam();
    KeychainKeyStore store(QString::fromLatin1(KeychainKeyStore::defaultService));
    std::optional<int> seen;
    const auto expectFailure = [&](KeyStoreError::Case expected, const std::function<void()> &call) {
        try {
            call();
            ADD_FAILURE() << "no error for case " << int(expected);
        } catch (const KeyStoreError &error) {
            EXPECT_EQ(error.kind(), expected);
            if (seen) {
                EXPECT_EQ(error.status(), *seen);
            }
            seen = error.status();
        }
    };
    expectFailure(KeyStoreError::Case::saveFailed, [&] { store.save(QByteArray("secret"), QStringLiteral("mac")); });
    expectFailure(KeyStoreError::Case::readFailed, [&] { (void)store.key(QStringLiteral("mac")); });
    expectFailure(KeyStoreError::Case::deleteFailed, [&] { store.remove(QStringLiteral("mac")); });
    expectFailure(KeyStoreError::Case::deleteFailed, [&] { store.deleteAll(); });
    if (row.status) {
        EXPECT_EQ(seen, row.status);
    }
    EXPECT_EQ(filesUnder(root.path()), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Buses, NoSecretServiceTest,
    ::testing::Values(NoServiceCase{"noSessionBus", Bus::none, std::nullopt},
                      // G_IO_ERROR_NOT_FOUND: the bus socket does not exist.
                      NoServiceCase{"busSocketMissing", Bus::unreachable, 1},
                      // G_DBUS_ERROR_SERVICE_UNKNOWN: the bus answers, no secrets service is on it.
                      NoServiceCase{"busWithoutSecretService", Bus::withoutSecretService, 2}),
    RowName());
