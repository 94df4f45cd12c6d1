/*
 * Tests UpdateChecker over UpdateNetwork against a local HTTPS server whose certificate a test CA
 * signed. FeedServer joins a LocalHttpServer and a network pointed at its update folder, and each
 * check builds a fresh UpdateChecker on that one network. The connection the server keeps after
 * one check can therefore carry the next. Table rows pair a canned reply and a running version
 * with the expected result. After every row the test also checks that exactly one request went to
 * latest.json without credentials. Separate tests cover an untrusted certificate, request headers
 * and cookies, log lines, an unparsable folder, and UpdateNetwork::isExpected's exact URL match.
 */
#include "update/UpdateChecker.h"

#include "update/UpdateNetwork.h"

#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "TestAsync.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;
using namespace std::chrono_literals;

namespace {

// 64 lowercase hex digits; the upperCaseDigest row shows only lowercase is accepted.
const QByteArray digest(64, 'b');

// The spaces go before the closing brace until that brace makes the body exactly paddedTo bytes.
// For example, paddedTo 65,536 gives a 65,536-byte body, and with paddedTo 0 or anything shorter
// than the JSON nothing is added.
QByteArray feedOf(const QByteArray &version, qsizetype paddedTo = 0)
{
    QByteArray json = "{\"version\": \"" + version + "\", \"sha256\": \"" + digest + "\", \"size\": 2048";
    while (json.size() + 1 < paddedTo)
        json.append(' ');
    return json + '}';
}

AppVersion version(const char *text)
{
    // The literal must parse; only valid versions are passed here.
    return *AppVersion::parse(QString::fromLatin1(text));
}

UpdateCheckResult unreadable()
{
    return UpdateCheckResults::Failed{UpdateCheckFailure::unreadable};
}

UpdateCheckResult noAnswer()
{
    return UpdateCheckResults::Failed{UpdateCheckFailure::noAnswer};
}

// Digest and size match what feedOf writes, so an available row compares equal only if all three
// fields were read.
UpdateCheckResult available(const char *text)
{
    return UpdateCheckResults::Available{UpdateInfo{version(text), QString::fromLatin1(digest), 2048}};
}

// Idle time-outs: one that only guards (a busy machine may be slow to answer), and a short one for
// the cases where the server's silence is what the test is about.
constexpr double guardIdle = 30.0;
constexpr double shortIdle = 1.0;

// An HTTPS update folder on 127.0.0.1 whose certificate the test CA signed.
struct FeedServer {
    // The first limit is the body size that the exactlyTheLimit and oneByteOverTheLimit rows
    // probe; both idle time-outs use the given value.
    explicit FeedServer(bool trusted = true, double idle = guardIdle)
        : server(TestTls::server(trusted))
        , network(server.url(QStringLiteral("/projects/kelvandrum/")).toString(), TestTls::caCertificates(),
                  UpdateLimits{65'536, idle, idle, 900.0})
    {
    }
    UpdateCheckResult check(const char *running = "1.2")
    {
        // A new checker per call, but the same network, so connections it keeps survive between
        // checks.
        UpdateChecker checker(network, version(running));
        return await(checker.check());
    }
    LocalHttpServer server;
    UpdateNetwork network;
};

struct CheckRow {
    const char *name;
    CannedReply reply;
    const char *running;
    UpdateCheckResult expected;
};

CannedReply ok(QByteArray body)
{
    CannedReply reply;
    reply.body = std::move(body);
    return reply;
}

// The body is a valid feed offering 9.0, so if a non-200 status were read as success it would show
// as available instead of noAnswer.
CannedReply status(int code, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    CannedReply reply;
    reply.status = code;
    reply.reason = "Status";
    reply.headers = std::move(headers);
    reply.body = feedOf("9.0");
    return reply;
}

CannedReply endless()
{
    CannedReply reply;
    // Each chunk asked for is spaces without end, so only the byte limit can stop the read.
    reply.streamed = [](qint64, qint64 count) { return QByteArray(count, ' '); };
    return reply;
}

CannedReply cut()
{
    CannedReply reply = ok(feedOf("2.0").left(20));
    // The header promises 4,000 bytes but only 20 arrive before the server closes, which counts as
    // noAnswer, not unreadable.
    reply.announcedLength = 4000;
    return reply;
}

CannedReply stalled(bool afterHeaders)
{
    CannedReply reply = ok(feedOf("2.0"));
    // Silent either before sending anything or after the headers; the rows that use this get the
    // short idle time-out.
    reply.stall = !afterHeaders;
    reply.stallAfterHeaders = afterHeaders;
    return reply;
}

// The server reads the request and hangs up without a word: one request, never sent again.
CannedReply hungUp(std::chrono::milliseconds after = 0ms)
{
    CannedReply reply = ok(feedOf("2.0"));
    reply.closeWithoutAnswer = true;
    reply.delay = after;
    return reply;
}

// The server answered a first check and kept its connection, then hangs up when the next check
// sends its request there.
CannedReply keptThenHungUp()
{
    CannedReply reply = ok(feedOf("2.0"));
    reply.keepAliveThenHangUp = true;
    return reply;
}

class FeedCheck : public ::testing::TestWithParam<CheckRow>
{
};

TEST_P(FeedCheck, givesTheResultOfTheAnswer)
{
    const CheckRow &row = GetParam();
    // Only stalled replies depend on the time-out, so only they get the short one and end in about
    // a second.
    FeedServer feed(true, row.reply.stall || row.reply.stallAfterHeaders ? shortIdle : guardIdle);
    ASSERT_TRUE(feed.server.isListening());
    feed.server.setReply(row.reply);
    // A server that keeps connections is asked once first, so the check under test goes out on
    // the kept connection.
    const qsizetype earlier = row.reply.keepAliveThenHangUp ? 1 : 0;
    if (earlier) {
        ASSERT_EQ(feed.check(row.running), available("2.0"));
        ASSERT_EQ(feed.server.requests().size(), 1);
    }
    EXPECT_EQ(feed.check(row.running), row.expected);
    // One request, to the feed's own address; a redirect's target is never asked.
    ASSERT_EQ(feed.server.requests().size(), earlier + 1);
    EXPECT_EQ(feed.server.requests().last().path, "/projects/kelvandrum/latest.json");
    EXPECT_TRUE(feed.server.requests().last().header("Authorization").isNull());
}

// 1.2.0 equals 1.2 and is not newer. A feed older than the running version is also up to date.
// Every non-200 status, redirect, silence, short body or hang-up is noAnswer. Only a body that
// cannot be read as a valid feed is unreadable.
INSTANTIATE_TEST_SUITE_P(
    UpdateCheckerTest, FeedCheck,
    ::testing::Values(CheckRow{"newer", ok(feedOf("2.0")), "1.2", available("2.0")},
                      CheckRow{"newerByTheFourthPart", ok(feedOf("1.2.0.1")), "1.2", available("1.2.0.1")},
                      CheckRow{"sameWithAnotherSpelling", ok(feedOf("1.2.0")), "1.2", UpdateCheckResults::UpToDate{}},
                      CheckRow{"older", ok(feedOf("1.2.9")), "1.3", UpdateCheckResults::UpToDate{}},
                      CheckRow{"runningZero", ok(feedOf("0.0.0.1")), "0", available("0.0.0.1")},
                      CheckRow{"exactlyTheLimit", ok(feedOf("2.0", 65'536)), "1.2", available("2.0")},
                      CheckRow{"oneByteOverTheLimit", ok(feedOf("2.0", 65'537)), "1.2", unreadable()},
                      CheckRow{"endlessBody", endless(), "1.2", unreadable()},
                      CheckRow{"emptyBody", ok(QByteArray()), "1.2", unreadable()},
                      CheckRow{"upperCaseDigest", ok(feedOf("2.0").replace("bbbb", "BBBB")), "1.2", unreadable()},
                      CheckRow{"notFound", status(404), "1.2", noAnswer()},
                      CheckRow{"serverError", status(500), "1.2", noAnswer()},
                      CheckRow{"noContent", status(204), "1.2", noAnswer()},
                      CheckRow{"notModified", status(304), "1.2", noAnswer()},
                      CheckRow{"redirectToAMirror", status(302, {{"Location", "/mirror/latest.json"}}), "1.2", noAnswer()},
                      CheckRow{"basicAuthentication", status(401, {{"WWW-Authenticate", "Basic realm=\"updates\""}}),
                               "1.2", noAnswer()},
                      CheckRow{"silentServer", stalled(false), "1.2", noAnswer()},
                      CheckRow{"silentAfterTheHead", stalled(true), "1.2", noAnswer()},
                      CheckRow{"bodyCutShort", cut(), "1.2", noAnswer()},
                      CheckRow{"closedWithoutAnswer", hungUp(), "1.2", noAnswer()},
                      CheckRow{"closedWithoutAnswerAfterAWhile", hungUp(300ms), "1.2", noAnswer()},
                      CheckRow{"closedWithoutAnswerOnAKeptConnection", keptThenHungUp(), "1.2", noAnswer()}),
    RowName());

TEST(UpdateCheckerTest, anUntrustedCertificateIsNoAnswer)
{
    FeedServer feed(false);
    feed.server.setReply(ok(feedOf("2.0")));
    EXPECT_EQ(feed.check(), noAnswer());
    // The TLS handshake fails before any HTTP request, so the server records none.
    EXPECT_TRUE(feed.server.requests().isEmpty());
}

TEST(UpdateCheckerTest, requestsCarryOurHeadersAndNeverACookie)
{
    FeedServer feed;
    CannedReply reply = ok(feedOf("2.0"));
    reply.headers = {{"Set-Cookie", "session=abc; Path=/"}};
    feed.server.setReply(reply);
    // The second check would send back the cookie the first reply set if cookies were kept.
    EXPECT_EQ(feed.check("1.4"), available("2.0"));
    EXPECT_EQ(feed.check("1.4"), available("2.0"));
    ASSERT_EQ(feed.server.requests().size(), 2);
    for (const RecordedRequest &request : feed.server.requests()) {
        EXPECT_EQ(request.method, "GET");
        // The User-Agent carries the running version given to the checker.
        EXPECT_EQ(request.header("User-Agent"), "Kelvandrum/1.4");
        EXPECT_EQ(request.header("Accept-Language"), "en");
        EXPECT_TRUE(request.header("Cookie").isNull());
        EXPECT_TRUE(request.body.isEmpty());
    }
}

TEST(UpdateCheckerTest, logsEachOutcomeWithItsSeconds)
{
    FeedServer feed;
    LogCapture log;
    feed.server.setReply(status(404));
    feed.check();
    feed.server.setReply(ok(feedOf("2.0")));
    feed.check();
    feed.server.setReply(ok(feedOf("1.0")));
    feed.check();
    const QStringList lines = log.messages(QStringLiteral("update"));
    ASSERT_EQ(lines.size(), 3);
    // Each line ends with the elapsed seconds with six decimals. The running version defaults to
    // 1.2, which names the versions in the second and third lines.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^update check: failed \\(noAnswer\\), \\d+\\.\\d{6}s$")).match(lines[0]).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^update check: 2\\.0 is newer than 1\\.2, \\d+\\.\\d{6}s$")).match(lines[1]).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^update check: 1\\.2 is the newest, \\d+\\.\\d{6}s$")).match(lines[2]).hasMatch());
}

TEST(UpdateCheckerTest, anUpdateFolderThatDoesNotParseAsksNobody)
{
    LocalHttpServer server(TestTls::server());
    // The folder text does not parse as a URL, so the check ends as noAnswer without opening a
    // connection.
    UpdateNetwork network(QStringLiteral("not a folder"), TestTls::caCertificates());
    UpdateChecker checker(network, version("1.2"));
    EXPECT_EQ(await(checker.check()), noAnswer());
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(UpdateNetworkTest, acceptsOnlyTheAskedAddressExactly)
{
    const QUrl asked(QStringLiteral("https://example.invalid/projects/kelvandrum/latest.json"));
    EXPECT_TRUE(UpdateNetwork::isExpected(asked, asked));
    EXPECT_FALSE(UpdateNetwork::isExpected(QUrl(), asked));
    // An empty query, a path differing only in case and another scheme each make the address
    // differ, so matching is exact.
    EXPECT_FALSE(UpdateNetwork::isExpected(QUrl(QStringLiteral("https://example.invalid/projects/kelvandrum/latest.json?")), asked));
    EXPECT_FALSE(UpdateNetwork::isExpected(QUrl(QStringLiteral("https://example.invalid/projects/kelvandrum/Latest.json")), asked));
    EXPECT_FALSE(UpdateNetwork::isExpected(QUrl(QStringLiteral("http://example.invalid/projects/kelvandrum/latest.json")), asked));
}

} // namespace
