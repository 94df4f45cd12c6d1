#include "platform/SystemNotices.h"

#include "DesktopSkip.h"
#include "DunstControl.h"
#include "LogCapture.h"
#include "RowName.h"
#include "TestAsync.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocumentFragment>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <functional>

using namespace kelvandrum;
using kelvandrum::test::LogCapture;
using kelvandrum::test::spinUntil;

namespace {

class SystemNoticesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            KELVANDRUM_SKIP_WITHOUT_DESKTOP("no session bus");
    }
};

} // namespace

// What the server put on screen: dunst keeps the markup it rendered ("message"); its plain text is
// what a person read.
QString shownText(const QVariantMap &notice)
{
    return QTextDocumentFragment::fromHtml(notice.value(QStringLiteral("message")).toString()).toPlainText();
}

TEST_F(SystemNoticesTest, titleAndBodyArriveAsSentAndMarkupShowsLiterally)
{
    SystemNotices notices(true);
    // A peer's name in the title and the body, with markup in it.
    const Notice notice{QStringLiteral("Screenshot from <i>Eve</i> & Co"),
                        QStringLiteral("From <b>Bob</b> & <i>Eve</i>'s \"laptop\" <a href=\"x\">x</a> &amp;")};
    notices.show(notice);
    ASSERT_TRUE(spinUntil([] { return test::displayedNotices() == 1; }));
    const QList<QVariantMap> shown = test::shownNotices();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].value(QStringLiteral("appname")).toString(), QStringLiteral("Kelvandrum"));
    EXPECT_EQ(shown[0].value(QStringLiteral("summary")).toString(), notice.title);
    EXPECT_EQ(shown[0].value(QStringLiteral("body")).toString(), SystemNotices::escapedBody(notice.text));
    // No bold, no link, no entity turned into its character: the texts as they stand.
    EXPECT_TRUE(shownText(shown[0]).contains(notice.title)) << shownText(shown[0]).toStdString();
    EXPECT_TRUE(shownText(shown[0]).contains(notice.text)) << shownText(shown[0]).toStdString();
}

TEST_F(SystemNoticesTest, callsFromAnotherThreadAreShownToo)
{
    SystemNotices notices(true);
    QFuture<void> worker = QtConcurrent::run([&] { notices.show({QStringLiteral("Text received"), QStringLiteral("hello")}); });
    ASSERT_TRUE(spinUntil([&] { return worker.isFinished() && test::displayedNotices() == 1; }));
    const QList<QVariantMap> shown = test::shownNotices();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].value(QStringLiteral("body")).toString(), QStringLiteral("hello"));
}

TEST_F(SystemNoticesTest, outsideTheInstalledCopyNothingIsShown)
{
    LogCapture log;
    SystemNotices(false).show({QStringLiteral("Not this"), QStringLiteral("one")});
    EXPECT_TRUE(log.contains("app", "no app bundle: notice not shown"));
    // A notice posted afterwards arrives alone.
    SystemNotices notices(true);
    notices.show({QStringLiteral("Marker"), QStringLiteral("only")});
    ASSERT_TRUE(spinUntil([] { return test::displayedNotices() >= 1; }));
    const QList<QVariantMap> shown = test::shownNotices();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].value(QStringLiteral("summary")).toString(), QStringLiteral("Marker"));
}

TEST_F(SystemNoticesTest, aBusThatCannotDeliverIsLogged)
{
    LogCapture log;
    SystemNotices notices(true, QDBusConnection(QStringLiteral("not connected")));
    notices.show({QStringLiteral("Lost"), QStringLiteral("notice")});
    EXPECT_TRUE(spinUntil([&] { return log.containsPrefix("app", "notice not shown: "); }));
}

TEST_F(SystemNoticesTest, askingForPermissionReportsWhetherAServerIsThere)
{
    LogCapture log;
    SystemNotices(false).requestPermission();
    EXPECT_TRUE(log.contains("app", "no app bundle: not asking for notice permission"));
    SystemNotices(true).requestPermission();
    EXPECT_TRUE(spinUntil([&] { return log.contains("app", "notice permission: allowed"); }))
        << log.messages("app").join('|').toStdString();
}

// Without an icon and a desktop entry a server shows a notice as from an unknown program.
TEST_F(SystemNoticesTest, aNoticeNamesTheAppsIconAndDesktopEntry)
{
    // The icon where an installation puts it, in the data folders of this throwaway home.
    const QString icons = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/icons/hicolor/scalable/apps");
    ASSERT_TRUE(QDir().mkpath(icons));
    const QString icon = icons + QStringLiteral("/com.ostravelmund.kelvandrum.svg");
    QFile::remove(icon);
    ASSERT_TRUE(QFile::copy(QStringLiteral(KELVANDRUM_TEST_SOURCE_DIR "/../data/com.ostravelmund.kelvandrum.svg"), icon));

    // Watches the calls to the server on the private bus, for the hints it does not report back.
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--session"),
                   QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
    QByteArray seen;
    // It prints its own name's arrival once it watches.
    ASSERT_TRUE(spinUntil([&] { return !(seen += monitor.readAllStandardOutput()).isEmpty(); }));

    SystemNotices notices(true);
    notices.show({QStringLiteral("Screenshot received"), QStringLiteral("From Anna")});
    ASSERT_TRUE(spinUntil([] { return test::displayedNotices() == 1; }));
    const QList<QVariantMap> shown = test::shownNotices();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].value(QStringLiteral("icon_path")).toString(), icon);

    const QRegularExpression desktopEntry(
        QStringLiteral("string \"desktop-entry\"\\s+variant\\s+string \"com\\.ostravelmund\\.kelvandrum\""));
    EXPECT_TRUE(spinUntil([&] {
        seen += monitor.readAllStandardOutput();
        return desktopEntry.match(QString::fromUtf8(seen)).hasMatch();
    })) << seen.toStdString();
    monitor.kill();
    monitor.waitForFinished(3000);
}

TEST(SystemNoticesText, bodyEscapesOnlyTheMarkupCharacters)
{
    EXPECT_EQ(SystemNotices::escapedBody(QStringLiteral("a<b>&c</b> 'd' \"e\" é")),
              QStringLiteral("a&lt;b&gt;&amp;c&lt;/b&gt; 'd' \"e\" é"));
    EXPECT_EQ(SystemNotices::escapedBody(QStringLiteral("&amp;")), QStringLiteral("&amp;amp;"));
}

TEST_F(SystemNoticesTest, deliveredNoticesAreWithdrawn)
{
    SystemNotices notices(true);
    notices.show({QStringLiteral("First"), QStringLiteral("one")});
    notices.show({QStringLiteral("Second"), QStringLiteral("two")});
    ASSERT_TRUE(spinUntil([] { return test::displayedNotices() == 2; }));
    // Once the server has answered both, both go.
    QCoreApplication::processEvents();
    notices.removeDelivered();
    EXPECT_TRUE(spinUntil([] { return test::displayedNotices() == 0; }));
    notices.removeDelivered();
}

namespace {

// The withdrawal calls (CloseNotification) that reach the server, seen by dbus-monitor on the
// private bus. A marker call of this process's own connection, which the monitor sees after every
// earlier call of that connection, says when all of them have been seen.
class WithdrawalWatch
{
public:
    WithdrawalWatch()
    {
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.Notifications'")});
        // It prints its own name's arrival once it watches.
        started = spinUntil([&] { return !(m_seen += m_monitor.readAllStandardOutput()).isEmpty(); });
    }
    ~WithdrawalWatch()
    {
        m_monitor.kill();
        m_monitor.waitForFinished(3000);
    }

    // The withdrawals seen up to a marker sent now.
    int withdrawals()
    {
        // A method the server does not have: its name marks this point, and its error answer ends the
        // round trip.
        const QString marker = QStringLiteral("Marker%1").arg(++m_markers);
        EXPECT_TRUE(roundTrip(marker));
        const QByteArray line = "member=" + marker.toLatin1() + '\n';
        EXPECT_TRUE(spinUntil([&] {
            m_seen += m_monitor.readAllStandardOutput();
            return m_seen.contains(line);
        })) << m_seen.toStdString();
        return int(m_seen.left(m_seen.indexOf(line)).count("member=CloseNotification"));
    }

    // A call to the server whose answer arrives after everything the server sent before it: once
    // its answer is handled, so are the answers and signals that came earlier.
    static bool roundTrip(const QString &method = QStringLiteral("GetServerInformation"))
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), method);
        QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
        bool answered = false;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
        return spinUntil([&] { return answered; });
    }

    bool started = false;

private:
    QProcess m_monitor;
    QByteArray m_seen;
    int m_markers = 0;
};

// What happens to two shown notices before the app withdraws its notices.
struct GoneRow {
    const char *name;
    std::function<void(SystemNotices &)> act;
    int withdrawn; // CloseNotification calls the withdrawal afterwards makes
};

class SystemNoticesGone : public SystemNoticesTest, public ::testing::WithParamInterface<GoneRow>
{
};

} // namespace

// A notice that went is forgotten: the withdrawal names only notices the server still shows.
TEST_P(SystemNoticesGone, theWithdrawalNamesOnlyNoticesStillShown)
{
    WithdrawalWatch watch;
    ASSERT_TRUE(watch.started);
    SystemNotices notices(true);
    notices.show({QStringLiteral("First"), QStringLiteral("one")});
    notices.show({QStringLiteral("Second"), QStringLiteral("two")});
    ASSERT_TRUE(spinUntil([] { return test::displayedNotices() == 2; }));
    ASSERT_TRUE(WithdrawalWatch::roundTrip()) << "the server's ids have not come back";

    GetParam().act(notices);
    ASSERT_TRUE(WithdrawalWatch::roundTrip()) << "the server's closing signals have not come";
    const int before = watch.withdrawals();
    notices.removeDelivered();
    EXPECT_EQ(watch.withdrawals() - before, GetParam().withdrawn);
}

INSTANTIATE_TEST_SUITE_P(
    SystemNotices, SystemNoticesGone,
    ::testing::Values(GoneRow{"noneGone", [](SystemNotices &) {}, 2},
                      GoneRow{"oneDismissed",
                              [](SystemNotices &) {
                                  test::dunstctl({QStringLiteral("close")});
                                  ASSERT_TRUE(spinUntil([] { return test::displayedNotices() == 1; }));
                              },
                              1},
                      GoneRow{"bothDismissed",
                              [](SystemNotices &) {
                                  test::dunstctl({QStringLiteral("close-all")});
                                  ASSERT_TRUE(spinUntil([] { return test::displayedNotices() == 0; }));
                              },
                              0},
                      GoneRow{"withdrawnBefore",
                              [](SystemNotices &notices) {
                                  notices.removeDelivered();
                                  ASSERT_TRUE(spinUntil([] { return test::displayedNotices() == 0; }));
                              },
                              0}),
    RowName());
