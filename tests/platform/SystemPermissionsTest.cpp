#include "platform/SystemPermissions.h"

#include "DesktopSkip.h"
#include "LogCapture.h"
#include "TestAsync.h"

#include "platform/SystemScreenPermission.h"
#include "shots/ScreenPermission.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <gtest/gtest.h>

#include <signal.h>

using namespace kelvandrum;
using kelvandrum::test::await;
using kelvandrum::test::LogCapture;
using kelvandrum::test::spinUntil;

namespace {

// The local-network probe as the delegate hands it in: here it answers as told and counts its runs.
struct Probe {
    bool answer = false;
    int runs = 0;
    double seconds = 0;
    SystemPermissions::LocalNetworkProbe function()
    {
        return [this](double s) -> QCoro::Task<bool> {
            ++runs;
            seconds = s;
            co_return answer;
        };
    }
};

// The real screen permission, telling when a request it was given has ended: a test that asks must
// not end while the request still waits on the display check.
class ScreenWatchingRequests final : public ScreenPermission
{
public:
    explicit ScreenWatchingRequests(ScreenPermission &real)
        : m_real(real)
    {
    }
    QCoro::Task<bool> isAllowed() const override { return m_real.isAllowed(); }
    QCoro::Task<bool> request() override
    {
        ++started;
        const bool allowed = co_await m_real.request();
        ++ended;
        co_return allowed;
    }
    int started = 0;
    int ended = 0;

private:
    ScreenPermission &m_real;
};

class SystemPermissionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected() || qEnvironmentVariableIsEmpty("DISPLAY"))
            KELVANDRUM_SKIP_WITHOUT_DESKTOP("needs a display and a session bus");
    }
    // Any executable stands for the screenshot tool; the display is the private one.
    SystemScreenPermission screen{QStringLiteral("/bin/sh")};
    Probe probe;
};

} // namespace

TEST_F(SystemPermissionsTest, screenRecordingNeedsTheDisplayAndTheTool)
{
    SystemPermissions permissions(screen, probe.function(), true);
    EXPECT_EQ(await(permissions.status(AppPermission::screenRecording)), PermissionStatus::allowed);

    SystemScreenPermission noTool(QStringLiteral("/nonexistent/tool"));
    SystemPermissions without(noTool, probe.function(), true);
    EXPECT_EQ(await(without.status(AppPermission::screenRecording)), PermissionStatus::missing);
}

TEST_F(SystemPermissionsTest, aLocalNetworkSuccessIsRememberedAndAFailureIsAskedAgain)
{
    SystemPermissions permissions(screen, probe.function(), true);
    probe.answer = false;
    EXPECT_EQ(await(permissions.status(AppPermission::localNetwork)), PermissionStatus::missing);
    EXPECT_EQ(await(permissions.status(AppPermission::localNetwork)), PermissionStatus::missing);
    EXPECT_EQ(probe.runs, 2);
    EXPECT_EQ(probe.seconds, 1.5);

    // Asking browses once more but does not count as a check.
    probe.answer = true;
    LogCapture log;
    permissions.request(AppPermission::localNetwork);
    EXPECT_TRUE(log.contains("app", "asking macOS for localNetwork"));
    EXPECT_TRUE(spinUntil([&] { return probe.runs == 3; }));

    EXPECT_EQ(await(permissions.status(AppPermission::localNetwork)), PermissionStatus::allowed);
    probe.answer = false;
    EXPECT_EQ(await(permissions.status(AppPermission::localNetwork)), PermissionStatus::allowed);
    EXPECT_EQ(probe.runs, 4);
}

TEST_F(SystemPermissionsTest, notificationsNeedAServerAndTheInstalledCopy)
{
    SystemPermissions permissions(screen, probe.function(), true);
    EXPECT_EQ(await(permissions.status(AppPermission::notifications)), PermissionStatus::allowed);
    SystemPermissions notInstalled(screen, probe.function(), false);
    EXPECT_EQ(await(notInstalled.status(AppPermission::notifications)), PermissionStatus::missing);

    LogCapture log;
    permissions.request(AppPermission::notifications);
    EXPECT_TRUE(log.contains("app", "asking macOS for notifications"));
    EXPECT_TRUE(spinUntil([&] { return log.contains("app", "notice permission: allowed"); }));

    // The server goes away (the session's own dunst, ended by its process id).
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("org.freedesktop.Notifications"));
    ASSERT_TRUE(pid.isValid());
    ASSERT_EQ(::kill(pid_t(pid.value()), SIGTERM), 0);
    ASSERT_TRUE(spinUntil([&] { return !bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value(); }));
    EXPECT_EQ(await(permissions.status(AppPermission::notifications)), PermissionStatus::missing);
}

TEST_F(SystemPermissionsTest, askingForScreenRecordingOnlyReports)
{
    ScreenWatchingRequests watched(screen);
    SystemPermissions permissions(watched, probe.function(), true);
    LogCapture log;
    permissions.request(AppPermission::screenRecording);
    EXPECT_TRUE(log.contains("app", "asking macOS for screenRecording"));
    EXPECT_TRUE(log.contains("capture", "screen permission: nothing to ask for on X11"));
    // The request goes on to check the display; the test ends only after it has.
    EXPECT_EQ(watched.started, 1);
    EXPECT_TRUE(spinUntil([&] { return watched.ended == 1; }));
    EXPECT_EQ(probe.runs, 0);
}

TEST_F(SystemPermissionsTest, theMissingListAsksEachInTurn)
{
    probe.answer = false;
    SystemPermissions permissions(screen, probe.function(), true);
    EXPECT_EQ(await(permissions.missing()), QList<AppPermission>{AppPermission::localNetwork});
}
