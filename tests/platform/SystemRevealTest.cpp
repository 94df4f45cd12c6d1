#include "platform/SystemReveal.h"

#include "LogCapture.h"
#include "StandInTools.h"
#include "TestAsync.h"

#include <QDBusConnection>
#include <QDir>
#include <QTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

using namespace kelvandrum;

namespace {

// An empty desktop: no XDG data or configuration, no desktop session, no browser variable. The
// machine's paths stay, so this relies on them holding no browser that could open a folder.
class EmptyDesktop
{
public:
    EmptyDesktop()
    {
        for (const char *name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "HOME"})
            set(name, m_folder.path().toLocal8Bit());
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "XDG_SESSION_DESKTOP", "BROWSER", "DISPLAY", "WAYLAND_DISPLAY"})
            set(name, std::nullopt);
    }
    ~EmptyDesktop()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    void set(const char *name, std::optional<QByteArray> value)
    {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    QTemporaryDir m_folder;
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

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
    FolderOpened answer;
    int failures = 0;
    revealInFileManager(
        QUrl::fromLocalFile(QStringLiteral("/tmp/kept/shot.png")),
        [&](const QUrl &folder, FolderOpened done) {
            opened = folder;
            answer = std::move(done);
        },
        [&] { ++failures; }, *connection);
    ASSERT_TRUE(test::spinUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(*opened, QUrl::fromLocalFile(QStringLiteral("/tmp/kept")));
    // The opener answers later, as a process's end does.
    EXPECT_EQ(failures, 0);
    answer(GetParam().folderOpens);
    EXPECT_EQ(failures, GetParam().failed ? 1 : 0);
    EXPECT_EQ(log.containsPrefix(QStringLiteral("app"), QStringLiteral("could not show the file in a folder")),
              GetParam().failed);
}

// The whole road on this machine: no file manager on the bus, and xdg-open finds nothing that
// opens folders. The caller hears of it once xdg-open has ended.
TEST_F(SystemRevealTest, withNeitherAFileManagerNorAFolderHandlerTheFailureIsTold)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        << "xdg-open is not installed (scripts/setup installs xdg-utils)";
    EmptyDesktop desktop;
    QTemporaryDir kept;
    ASSERT_TRUE(kept.isValid());
    test::LogCapture log;
    int failures = 0;
    revealInFileManager(
        QUrl::fromLocalFile(kept.filePath(QStringLiteral("shot.png"))),
        [](const QUrl &folder, FolderOpened done) { openFolderWithDesktop(folder, std::move(done)); },
        [&] { ++failures; }, *connection);
    ASSERT_TRUE(test::spinUntil([&] { return failures > 0; }, std::chrono::minutes(3)));
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("could not open the folder: xdg-open exited with status 3")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(Folders, SystemRevealTest,
                         ::testing::Values(RevealCase{"folderOpens", true, false}, RevealCase{"nothingOpensFolders", false, true}),
                         [](const ::testing::TestParamInfo<RevealCase> &info) { return std::string(info.param.name); });

// The desktop's opener as it runs here: its exit status says whether the folder was shown, and
// the window never waits for it.
struct OpenerCase {
    const char *name;
    // A stand-in's shell body; none: the machine's own xdg-open on a desktop where nothing is
    // registered for folders.
    const char *standIn;
    bool shown;
    // How long the opener may run before it counts as showing the folder.
    std::chrono::milliseconds patience = std::chrono::minutes(2);
};

class DesktopOpenerTest : public ::testing::TestWithParam<OpenerCase>
{
};

TEST_P(DesktopOpenerTest, theOpenersEndSaysWhetherTheFolderWasShown)
{
    const OpenerCase &row = GetParam();
    test::StandInTools tools;
    ASSERT_TRUE(tools.isValid());
    QString opener;
    std::optional<EmptyDesktop> desktop;
    if (row.standIn) {
        opener = tools.add(QStringLiteral("xdg-open"), QString::fromUtf8(row.standIn));
    } else {
        opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        ASSERT_FALSE(opener.isEmpty()) << "xdg-open is not installed (scripts/setup installs xdg-utils)";
        desktop.emplace();
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    test::LogCapture log;
    std::optional<bool> shown;
    openFolderWithDesktop(QUrl::fromLocalFile(folder.path()), [&](bool answer) { shown = answer; }, opener, row.patience);
    EXPECT_FALSE(shown.has_value()) << "answered before the opener ended";
    ASSERT_TRUE(test::spinUntil([&] { return shown.has_value(); }, std::chrono::minutes(3)));
    EXPECT_EQ(*shown, row.shown);
    EXPECT_EQ(log.containsPrefix(QStringLiteral("app"), QStringLiteral("could not open the folder")), !row.shown);
    // A stand-in ended at once may not have noted its call yet.
    if (row.standIn && row.patience == OpenerCase{}.patience) {
        EXPECT_EQ(tools.calls(QStringLiteral("xdg-open")), QList<QStringList>{{folder.path()}});
    }
    // The opener was reaped before the answer; its QProcess goes with the next deferred deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(
    Openers, DesktopOpenerTest,
    ::testing::Values(OpenerCase{"realOpenerWithNothingForFolders", nullptr, false},
                      OpenerCase{"opened", "exit 0", true}, OpenerCase{"actionFailed", "exit 4", false},
                      // Still in the foreground of a file manager it started: ended, and taken as shown.
                      OpenerCase{"stillRunning", "exec sleep 600", true, std::chrono::milliseconds(200)}),
    [](const ::testing::TestParamInfo<OpenerCase> &info) { return std::string(info.param.name); });

TEST(DesktopOpener, anOpenerThatCannotStartIsAFailure)
{
    test::LogCapture log;
    std::optional<bool> shown;
    openFolderWithDesktop(QUrl::fromLocalFile(QDir::tempPath()), [&](bool answer) { shown = answer; },
                          QStringLiteral("/nonexistent/xdg-open"));
    ASSERT_TRUE(test::spinUntil([&] { return shown.has_value(); }));
    EXPECT_FALSE(*shown);
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("app"), QStringLiteral("could not open the folder")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The app quits while the opener still runs: it is ended without a word, and the answer, whose
// receivers go with the app, never comes. What the app's destruction does to its children is done
// here to the openers the app object still holds.
TEST(DesktopOpener, anOpenerStillRunningAtQuitIsEndedWithoutAnAnswer)
{
    test::StandInTools tools;
    ASSERT_TRUE(tools.isValid());
    const QString pidFile = tools.folder() + QStringLiteral("/opener.pid");
    const QString opener = tools.add(QStringLiteral("xdg-open"), QStringLiteral("echo $$ > '%1'; exec sleep 600").arg(pidFile));
    test::LogCapture log;
    std::optional<bool> shown;
    openFolderWithDesktop(QUrl::fromLocalFile(QDir::tempPath()), [&](bool answer) { shown = answer; }, opener,
                          std::chrono::minutes(2));
    ASSERT_TRUE(test::spinUntil([&] { return QFileInfo(pidFile).size() > 0; }, std::chrono::minutes(1)));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);

    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    qDeleteAll(QCoreApplication::instance()->findChildren<QProcess *>(Qt::FindDirectChildrenOnly));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_FALSE(shown.has_value());
    EXPECT_FALSE(log.containsPrefix(QStringLiteral("app"), QStringLiteral("could not open the folder")));
    // Ended and reaped: no process has its number any more (or a new one that is not the opener).
    const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(pid);
    QFile proc(cmdline);
    EXPECT_FALSE(proc.open(QIODevice::ReadOnly) && proc.readAll().contains("sleep")) << "the opener still runs";
}

} // namespace
