/*
 * Tests SystemNotices against a live notification server on the session bus; the DunstControl
 * helpers report how many notices dunst displays and what it received. The constructor's boolean
 * decides whether notices are sent at all: with false, show and requestPermission only write a log
 * line. The title is sent as it stands and the body through escapedBody, and the tests check that
 * the server's plain rendering contains both texts literally. Tests skip when there is no session
 * bus.
 */
#include "shell/SystemNotices.h"

#include "DunstControl.h"
#include "LogCapture.h"
#include "TestAsync.h"

#include <QDBusConnection>
#include <QTextDocumentFragment>
#include <QtConcurrent>

#include <gtest/gtest.h>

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
            GTEST_SKIP() << "no session bus";
    }
};

} // namespace

// What the server put on screen: dunst keeps the markup it rendered ("message"); its plain text is
// what a person read.
QString shownText(const QVariantMap &notice)
{
    // Parsing the stored markup as HTML and taking its plain text turns entities back into
    // characters and drops the tags, leaving the text a person read.
    return QTextDocumentFragment::fromHtml(notice.value(QStringLiteral("message")).toString()).toPlainText();
}

TEST_F(SystemNoticesTest, titleAndBodyArriveAsSentAndMarkupShowsLiterally)
{
    // true allows notices to be sent.
    SystemNotices notices(true);
    // A peer's name in the title and the body, with markup in it.
    const Notice notice{QStringLiteral("Screenshot from <i>Eve</i> & Co"),
                        QStringLiteral("From <b>Bob</b> & <i>Eve</i>'s \"laptop\" <a href=\"x\">x</a> &amp;")};
    notices.show(notice);
    // Waits until dunst actually displays the notice, since delivery goes over the bus
    // asynchronously.
    ASSERT_TRUE(spinUntil([] { return test::displayedNotices() == 1; }));
    const QList<QVariantMap> shown = test::shownNotices();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].value(QStringLiteral("appname")).toString(), QStringLiteral("Kelvandrum"));
    // The summary arrives exactly as given, with no escaping.
    EXPECT_EQ(shown[0].value(QStringLiteral("summary")).toString(), notice.title);
    // The body arrives escaped, so the server renders its markup as literal characters.
    EXPECT_EQ(shown[0].value(QStringLiteral("body")).toString(), SystemNotices::escapedBody(notice.text));
    // No bold, no link, no entity turned into its character: the texts as they stand.
    EXPECT_TRUE(shownText(shown[0]).contains(notice.title)) << shownText(shown[0]).toStdString();
    EXPECT_TRUE(shownText(shown[0]).contains(notice.text)) << shownText(shown[0]).toStdString();
}

TEST_F(SystemNoticesTest, callsFromAnotherThreadAreShownToo)
{
    SystemNotices notices(true);
    // show is called from a pool thread, not from the main thread.
    QFuture<void> worker = QtConcurrent::run([&] { notices.show({QStringLiteral("Text received"), QStringLiteral("hello")}); });
    ASSERT_TRUE(spinUntil([&] { return worker.isFinished() && test::displayedNotices() == 1; }));
    const QList<QVariantMap> shown = test::shownNotices();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].value(QStringLiteral("body")).toString(), QStringLiteral("hello"));
}

TEST_F(SystemNoticesTest, outsideTheInstalledCopyNothingIsShown)
{
    LogCapture log;
    // A temporary with false logs the refusal and sends nothing.
    SystemNotices(false).show({QStringLiteral("Not this"), QStringLiteral("one")});
    EXPECT_TRUE(log.contains("app", "no app bundle: notice not shown"));
    // A notice posted afterwards arrives alone.
    SystemNotices notices(true);
    notices.show({QStringLiteral("Marker"), QStringLiteral("only")});
    // Waiting for at least one and then requiring exactly one proves the earlier notice never
    // arrived.
    ASSERT_TRUE(spinUntil([] { return test::displayedNotices() >= 1; }));
    const QList<QVariantMap> shown = test::shownNotices();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].value(QStringLiteral("summary")).toString(), QStringLiteral("Marker"));
}

TEST_F(SystemNoticesTest, aBusThatCannotDeliverIsLogged)
{
    LogCapture log;
    // A connection made under a name that was never connected cannot deliver, and the failure is
    // logged asynchronously, hence the spin.
    SystemNotices notices(true, QDBusConnection(QStringLiteral("not connected")));
    notices.show({QStringLiteral("Lost"), QStringLiteral("notice")});
    EXPECT_TRUE(spinUntil([&] { return log.containsPrefix("app", "notice not shown: "); }));
}

TEST_F(SystemNoticesTest, askingForPermissionReportsWhetherAServerIsThere)
{
    LogCapture log;
    // With false, no request is made at all, and only the log line says so.
    SystemNotices(false).requestPermission();
    EXPECT_TRUE(log.contains("app", "no app bundle: not asking for notice permission"));
    // With true the request goes to the server, and its answer is logged once it arrives.
    SystemNotices(true).requestPermission();
    EXPECT_TRUE(spinUntil([&] { return log.contains("app", "notice permission: allowed"); }))
        << log.messages("app").join('|').toStdString();
}

TEST(SystemNoticesText, bodyEscapesOnlyTheMarkupCharacters)
{
    // Only <, > and & are replaced. Quotes, apostrophes and accented letters pass through
    // unchanged.
    EXPECT_EQ(SystemNotices::escapedBody(QStringLiteral("a<b>&c</b> 'd' \"e\" é")),
              QStringLiteral("a&lt;b&gt;&amp;c&lt;/b&gt; 'd' \"e\" é"));
    // An existing entity is escaped again: "&amp;" becomes "&amp;amp;", so it too shows literally.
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
    // Both notices have been displayed, so both are withdrawn and dunst's count falls to zero.
    notices.removeDelivered();
    EXPECT_TRUE(spinUntil([] { return test::displayedNotices() == 0; }));
    // A second call after everything has been withdrawn is exercised too; the test only needs it
    // to return.
    notices.removeDelivered();
}
