#include "platform/SystemReveal.h"

#include "LogCapture.h"
#include "TestAsync.h"

#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace kelvandrum;

namespace {

struct RevealCase {
    const char *name;
    bool folderOpens;
    bool failed;
};

// "Show in Folder" on a private bus where no file manager runs: the folder is opened instead, and
// when nothing opens it either the caller hears of it and the log says so.
class SystemRevealTest : public ::testing::TestWithParam<RevealCase>
{
protected:
    void SetUp() override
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
        connection.emplace(QDBusConnection::connectToBus(QString::fromUtf8(address.trimmed()), QStringLiteral("reveal")));
        ASSERT_TRUE(connection->isConnected());
    }
    void TearDown() override
    {
        connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("reveal"));
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished(5000);
        }
    }

    QTemporaryDir busFolder;
    QProcess bus;
    std::optional<QDBusConnection> connection;
};

TEST_P(SystemRevealTest, withoutAFileManagerTheFolderOpensOrTheFailureIsToldAndLogged)
{
    test::LogCapture log;
    std::optional<QUrl> opened;
    int failures = 0;
    revealInFileManager(
        QUrl::fromLocalFile(QStringLiteral("/tmp/kept/shot.png")),
        [&](const QUrl &folder) {
            opened = folder;
            return GetParam().folderOpens;
        },
        [&] { ++failures; }, *connection);
    ASSERT_TRUE(test::spinUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(*opened, QUrl::fromLocalFile(QStringLiteral("/tmp/kept")));
    EXPECT_EQ(failures, GetParam().failed ? 1 : 0);
    EXPECT_EQ(log.containsPrefix(QStringLiteral("app"), QStringLiteral("could not show the file in a folder")),
              GetParam().failed);
}

INSTANTIATE_TEST_SUITE_P(Folders, SystemRevealTest,
                         ::testing::Values(RevealCase{"folderOpens", true, false}, RevealCase{"nothingOpensFolders", false, true}),
                         [](const ::testing::TestParamInfo<RevealCase> &info) { return std::string(info.param.name); });

} // namespace
