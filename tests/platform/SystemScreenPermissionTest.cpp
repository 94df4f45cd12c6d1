#include "platform/SystemScreenPermission.h"

#include "base/BlockingCalls.h"

#include "DesktopSkip.h"
#include "LogCapture.h"
#include "RowName.h"
#include "TestAsync.h"
#include "XServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

using namespace kelvandrum;
using kelvandrum::test::await;
using kelvandrum::test::LogCapture;
using kelvandrum::test::XServer;

namespace {

// A display name no server answers on: an unused number well above what tests start.
QString noServer()
{
    return QStringLiteral(":%1").arg(5000 + ::getpid() % 1000);
}

// Points DISPLAY at a server for the life of the object.
class DisplayVariable
{
public:
    explicit DisplayVariable(const QString &display) { qputenv("DISPLAY", display.toLatin1()); }
    ~DisplayVariable()
    {
        if (m_had)
            qputenv("DISPLAY", m_saved);
        else
            qunsetenv("DISPLAY");
    }

private:
    bool m_had = qEnvironmentVariableIsSet("DISPLAY");
    QByteArray m_saved = qgetenv("DISPLAY");
};

// An "X server" on 127.0.0.1 that takes connections and never answers the set-up, as a hung server
// does: the connection attempt blocks until the test closes its side. Display N is TCP port 6000 + N.
class SilentDisplay
{
public:
    SilentDisplay()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_clients.append(socket);
        });
        // Free ports lie far above 6000 here; display numbers stay within the 16-bit port range.
        if (m_server.listen(QHostAddress::LocalHost, 0) && m_server.serverPort() > 6000)
            m_display = QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort() - 6000);
    }
    const QString &display() const { return m_display; }
    int clients() const { return static_cast<int>(m_clients.size()); }
    // Closing our side makes the waiting connection attempt fail.
    void hangUp()
    {
        for (const QPointer<QTcpSocket> &socket : m_clients) {
            if (socket)
                socket->abort();
        }
    }

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_clients;
    QString m_display;
};

struct PermissionCase {
    const char *name;
    // Which tool and which display; "xvfb" rows need a running Xvfb.
    enum class Tool { shell, absent, folder } tool;
    bool xvfb;
    bool expected;
};

class SystemScreenPermissionTable : public ::testing::TestWithParam<PermissionCase>
{
};

TEST_P(SystemScreenPermissionTable, needsTheToolAndAReachableDisplay)
{
    const PermissionCase &row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::optional<XServer> server;
    QString display = noServer();
    if (row.xvfb) {
        server.emplace();
        if (server->display().isEmpty())
            KELVANDRUM_SKIP_WITHOUT_DESKTOP("Xvfb is not available");
        display = server->display();
    }
    QString tool;
    switch (row.tool) {
    case PermissionCase::Tool::shell: tool = QStringLiteral("/bin/sh"); break;
    case PermissionCase::Tool::absent: tool = dir.filePath(QStringLiteral("absent")); break;
    case PermissionCase::Tool::folder: tool = dir.path(); break;
    }
    EXPECT_EQ(await(SystemScreenPermission(tool, display).isAllowed()), row.expected);
}

using Tool = PermissionCase::Tool;
INSTANTIATE_TEST_SUITE_P(Rows, SystemScreenPermissionTable,
                         ::testing::Values(PermissionCase{"noDisplay", Tool::shell, false, false},
                                           PermissionCase{"noDisplayNoTool", Tool::absent, false, false},
                                           PermissionCase{"displayAndTool", Tool::shell, true, true},
                                           PermissionCase{"displayNoTool", Tool::absent, true, false},
                                           PermissionCase{"displayToolIsAFolder", Tool::folder, true, false}),
                         RowName{});

TEST(SystemScreenPermission, followsTheDisplayVariableWhenGivenNoName)
{
    XServer server;
    if (server.display().isEmpty())
        KELVANDRUM_SKIP_WITHOUT_DESKTOP("Xvfb is not available");
    {
        DisplayVariable variable(server.display());
        EXPECT_TRUE(await(SystemScreenPermission(QStringLiteral("/bin/sh")).isAllowed()));
    }
    DisplayVariable variable(noServer());
    EXPECT_FALSE(await(SystemScreenPermission(QStringLiteral("/bin/sh")).isAllowed()));
}

// The connection attempt waits on a server that says nothing; the main thread keeps running
// meanwhile: it takes the connection and hangs up, and only that ends the check.
TEST(SystemScreenPermission, theMainThreadKeepsTurningWhileTheDisplayIsSilent)
{
    SilentDisplay display;
    ASSERT_FALSE(display.display().isEmpty());
    const SystemScreenPermission permission(QStringLiteral("/bin/sh"), display.display(), std::chrono::minutes(1));

    bool doneBeforeHangUp = false;
    bool done = false;
    bool answer = true;
    QTimer hangUp;
    QObject::connect(&hangUp, &QTimer::timeout, &hangUp, [&] {
        if (display.clients() == 0)
            return;
        hangUp.stop();
        doneBeforeHangUp = done;
        display.hangUp();
    });
    hangUp.start(10);
    answer = await([&]() -> QCoro::Task<bool> {
        const bool allowed = co_await permission.isAllowed();
        done = true;
        co_return allowed;
    }());
    EXPECT_FALSE(answer);
    EXPECT_EQ(display.clients(), 1);
    EXPECT_FALSE(doneBeforeHangUp);
}

TEST(SystemScreenPermission, aDisplayThatNeverAnswersIsNotAllowedAtTheTimeLimit)
{
    SilentDisplay display;
    ASSERT_FALSE(display.display().isEmpty());
    LogCapture log;
    const SystemScreenPermission permission(QStringLiteral("/bin/sh"), display.display(), std::chrono::milliseconds(200));
    EXPECT_FALSE(await(permission.isAllowed()));
    EXPECT_TRUE(log.contains(QStringLiteral("capture"), QStringLiteral("screen permission: the display did not answer in time")));

    // A second check while the first attempt still waits joins it: still one pool thread taken.
    ASSERT_EQ(BlockingCalls::toolPool().activeThreadCount(), 1);
    QCoro::Task<bool> again = permission.isAllowed();
    EXPECT_EQ(BlockingCalls::toolPool().activeThreadCount(), 1);
    EXPECT_FALSE(await(std::move(again)));

    // Let the abandoned attempt end, so no pool thread is left waiting when the test binary exits.
    ASSERT_TRUE(kelvandrum::test::spinUntil([&] { return display.clients() == 1; }));
    display.hangUp();
}

TEST(SystemScreenPermission, requestOnlyReportsAndLogs)
{
    LogCapture log;
    SystemScreenPermission permission(QStringLiteral("/bin/sh"), noServer());
    EXPECT_FALSE(await(permission.request()));
    EXPECT_TRUE(log.contains(QStringLiteral("capture"), QStringLiteral("screen permission: nothing to ask for on X11")));
}

} // namespace
