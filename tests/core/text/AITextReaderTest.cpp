/*
 * Tests the reader that sends a PNG picture to an OpenAI-style responses endpoint and turns the
 * reply into text or a TextReadError. Each test builds a reader against a LocalHttpServer on the
 * local machine. It uses the fixture's fresh SettingsStore file and in-memory key store, runs
 * readText through the readOutcome coroutine, and blocks on it with test::await. Parameterized
 * suites cover reply shapes and statuses, keys that cannot be used, time-outs and refused
 * connections, and the reply size cap. Single tests check the request body, model fallback, key
 * trimming, the thread used for key lookups, the picture size limit and redirects. Log lines in
 * the "text" category are captured and checked, including that the key never shows up in them.
 */
#include "text/AITextReader.h"

#include "text/AIReply.h"

#include "FailingKeyStore.h"
#include "base/KeyStore.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "base/SettingsStore.h"
#include "TestAsync.h"
#include "RowName.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace kelvandrum;
using kelvandrum::test::CannedReply;
using kelvandrum::test::FailingKeyStore;
using kelvandrum::test::LocalHttpServer;
using kelvandrum::test::LogCapture;

namespace {

// Saved under the "openai" account in SetUp, so every fixture test has a usable key unless it
// passes its own store.
constexpr char testKey[] = "sk-test-5f1c0ffee";

// One settings file per test process: ctest runs test cases of this file side by side.
QString settingsDomain()
{
    // Adding the process id keeps parallel test processes from sharing, and then deleting, each
    // other's settings file.
    return QStringLiteral("com.ostravelmund.kelvandrum.tests.ai-%1").arg(QCoreApplication::applicationPid());
}

// Holds exactly one of the two when readOutcome finishes; both empty only if the coroutine never
// ran to its end.
struct Outcome {
    std::optional<QString> text;
    std::optional<TextReadError> error;
};

// Turns the thrown TextReadError into a value, so a test can await a single result type and
// compare errors with EXPECT_EQ instead of catching exceptions.
QCoro::Task<Outcome> readOutcome(AITextReader *reader, QByteArray png)
{
    Outcome outcome;
    try {
        QString text = co_await reader->readText(std::move(png));
        outcome.text = std::move(text);
    } catch (const TextReadError &error) {
        outcome.error = error;
    }
    co_return outcome;
}

// Used only for assertion messages, so a failing check shows the text or the error's case and
// message that actually came back.
std::string describe(const Outcome &outcome)
{
    if (outcome.text)
        return "text \"" + outcome.text->toStdString() + "\"";
    if (outcome.error)
        return std::string("error ") + outcome.error->what() + " \"" + outcome.error->message().toStdString() + "\"";
    return "nothing";
}

QByteArray json(const char *text)
{
    return QByteArray(text);
}

QByteArray samplePNG()
{
    // The explicit length of 30 is the 8 signature bytes plus 22 characters of text; it keeps the
    // embedded bytes intact and leaves out the terminating NUL.
    return QByteArray("\x89PNG\r\n\x1a\n-not-really-a-picture-", 30);
}

// Every canned reply is labelled JSON, so rows that send HTML or plain text test the reader's
// parsing, not its handling of the header.
CannedReply reply(int status, QByteArray body)
{
    CannedReply canned;
    canned.status = status;
    canned.body = std::move(body);
    canned.headers = {{"Content-Type", "application/json"}};
    return canned;
}

class AITextReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Removes a file left over from an earlier crashed run before the store opens it, so the
        // model setting starts at its default.
        QFile::remove(SettingsStore::fileFor(settingsDomain()));
        settings = std::make_unique<SettingsStore>(settingsDomain());
        // A server that failed to bind would make every later expectation meaningless, so the test
        // stops here.
        ASSERT_TRUE(server.isListening());
        keys.save(testKey, QStringLiteral("openai"));
    }

    void TearDown() override
    {
        // The store is destroyed before its file is removed, so the file is not still held open
        // when it is deleted.
        settings.reset();
        QFile::remove(SettingsStore::fileFor(settingsDomain()));
    }

    // Builds a reader with the fixture's settings, keys and network manager; the default 10-second
    // time-out is far longer than any reply in these tests.
    AITextReader reader(double timeout = 10.0)
    {
        return AITextReader(*settings, keys, &session, server.url(QStringLiteral("/v1/responses")), timeout);
    }

    Outcome read(AITextReader &textReader, QByteArray png = samplePNG())
    {
        // The 60-second limit only guards against a hung test; the reader's own time-out is
        // expected to end a read well before it.
        return test::await(readOutcome(&textReader, std::move(png)), std::chrono::seconds(60));
    }

    LocalHttpServer server;
    QNetworkAccessManager session;
    MemoryKeyStore keys;
    std::unique_ptr<SettingsStore> settings;
};

} // namespace

// Each row is one reply of the service: its status, its body, and what the reader makes of it.
struct ReplyRow {
    const char *name;
    int status;
    QByteArray body;
    std::optional<QString> text;
    std::optional<TextReadError> error;
};

class AITextReaderReplyTest : public AITextReaderTest, public ::testing::WithParamInterface<ReplyRow> {};

// For each row, exactly one request must be made, and the HTTP status must be logged whatever the
// outcome.
TEST_P(AITextReaderReplyTest, readsReply)
{
    const ReplyRow &row = GetParam();
    server.setReply(reply(row.status, row.body));
    LogCapture log;
    AITextReader textReader = reader();

    const Outcome outcome = read(textReader);

    if (row.text) {
        ASSERT_TRUE(outcome.text) << describe(outcome);
        EXPECT_EQ(*outcome.text, *row.text);
    } else {
        ASSERT_TRUE(outcome.error) << describe(outcome);
        EXPECT_EQ(*outcome.error, *row.error) << describe(outcome);
    }
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("text"), QStringLiteral("get text: OpenAI HTTP %1 in ").arg(row.status)));
}

namespace {
// unreadable is what the reader reports when a reply arrives but no text can be taken from it.
const TextReadError unreadable(TextReadError::Case::unreadableReply);
const TextReadError keyRejected(TextReadError::Case::keyRejected);

// Wraps {"text":"deep"} in depth arrays under "output"; for example, depth 2 gives
// {"output":[[{"text":"deep"}]]}. The rows use it on both sides of the search depth limit.
QByteArray nestedText(int depth)
{
    QByteArray body = "{\"text\":\"deep\"}";
    for (int i = 0; i < depth; ++i)
        body = "[" + body + "]";
    return "{\"output\":" + body + "}";
}
} // namespace

// Rows are named by their name field. A 200 or 201 reply is searched in order: output_text first,
// then output content, then the chat "choices" shape. An "error" object whose message is a string
// overrides any text. On other statuses, 401 and 403 with a readable body mean keyRejected;
// everything else becomes a service error carrying the error message, or "HTTP <status>" when
// there is none. In recursiveSearchInKeyOrder, QJsonObject keeps keys sorted, so "alpha" is
// searched before "zeta". A "text" whose value is an object adds nothing, and only the first chat
// choice is used.
INSTANTIATE_TEST_SUITE_P(
    AITextReader, AITextReaderReplyTest,
    ::testing::Values(
        ReplyRow{"outputTextTrimmed", 200, json(R"({"output_text":"  Hello\nworld \n"})"), QStringLiteral("Hello\nworld"), {}},
        ReplyRow{"emptyOutputTextWinsOverOutput", 200,
                 json(R"({"output_text":"","output":[{"content":[{"text":"ignored"}]}]})"), QString(), {}},
        ReplyRow{"whiteSpaceOnlyIsEmptyText", 200, json(R"({"output_text":" \n\t "})"), QString(), {}},
        ReplyRow{"outputContentJoinedInOrder", 201,
                 json(R"({"output":[{"content":[{"type":"output_text","text":"one"},{"text":"two"}]},)"
                      R"({"content":[{"annotations":[]},{"text":"three"}]}]})"),
                 QStringLiteral("one\ntwo\nthree"), {}},
        ReplyRow{"recursiveSearchInKeyOrder", 200,
                 json(R"({"output":[{"zeta":{"text":"second"},"alpha":[{"output_text":"first"}],"label":"not collected",)"
                      R"("text":{"value":"nested"}}]})"),
                 QStringLiteral("first\nsecond"), {}},
        ReplyRow{"recursiveSearchWhenContentIsNotObjects", 200,
                 json(R"({"output":[{"content":["loose",{"deeper":{"text":"found"}}]}]})"), QStringLiteral("found"), {}},
        ReplyRow{"chatShape", 200, json(R"({"choices":[{"message":{"content":"  chat text "}},{"message":{"content":"x"}}]})"),
                 QStringLiteral("chat text"), {}},
        ReplyRow{"nestingWithinLimit", 200, nestedText(40), QStringLiteral("deep"), {}},
        ReplyRow{"nestingBeyondLimitFindsNothing", 200, nestedText(500), {}, unreadable},
        ReplyRow{"noKnownShape", 200, json(R"({"id":"resp_1","output":[]})"), {}, unreadable},
        ReplyRow{"emptyChoices", 200, json(R"({"choices":[]})"), {}, unreadable},
        ReplyRow{"nonJSONOnSuccess", 200, json("<html>hi</html>"), {}, unreadable},
        ReplyRow{"topLevelArrayOnSuccess", 200, json(R"([{"output_text":"x"}])"), {}, unreadable},
        ReplyRow{"emptyBodyOnSuccess", 200, QByteArray(), {}, unreadable},
        ReplyRow{"errorObjectOnSuccess", 200, json(R"({"error":{"message":"quota used up"},"output_text":"x"})"), {},
                 TextReadError::service(QStringLiteral("quota used up"))},
        ReplyRow{"errorWithoutTextMessageIsIgnored", 200, json(R"({"error":{"message":42},"output_text":"fine"})"),
                 QStringLiteral("fine"), {}},
        ReplyRow{"unauthorizedWithMessage", 401, json(R"({"error":{"message":"Incorrect API key provided"}})"), {},
                 keyRejected},
        ReplyRow{"forbiddenWithMessage", 403, json(R"({"error":{"message":"not allowed"}})"), {}, keyRejected},
        ReplyRow{"unauthorizedEmptyBody", 401, QByteArray(), {}, TextReadError::service(QStringLiteral("HTTP 401"))},
        ReplyRow{"unauthorizedNonJSON", 401, json("nope"), {}, TextReadError::service(QStringLiteral("HTTP 401"))},
        ReplyRow{"rateLimitedWithMessage", 429, json(R"({"error":{"message":"Rate limit reached"}})"), {},
                 TextReadError::service(QStringLiteral("Rate limit reached"))},
        ReplyRow{"badRequestWithMessage", 400, json(R"({"error":{"message":"Invalid image"}})"), {},
                 TextReadError::service(QStringLiteral("Invalid image"))},
        ReplyRow{"serverErrorNonJSON", 500, json("Internal Server Error"), {},
                 TextReadError::service(QStringLiteral("HTTP 500"))},
        ReplyRow{"notFoundWithTextButNoError", 404, json(R"({"output_text":"x"})"), {},
                 TextReadError::service(QStringLiteral("HTTP 404"))},
        ReplyRow{"proxyAuthStatusIsAnAnswer", 407, json("{}"), {}, TextReadError::service(QStringLiteral("HTTP 407"))}),
    RowName());

// Checks the whole request: method, path, bearer key, JSON content type, and a compact body with
// exactly model, max_output_tokens and one user input that holds the prompt and the picture as a
// data URL.
TEST_F(AITextReaderTest, postsTheChosenModelPromptAndPictureWithTheKey)
{
    settings->setModel(QStringLiteral("gpt-5.4"), AIService::openAI);
    // The reply text is "café", "e" plus a combining acute accent, and a thumbs-up emoji. That is
    // 10 UTF-16 units and 9 code points, but 8 user-perceived characters, which is the count the
    // log line below expects.
    server.setReply(reply(200, json(R"({"output_text":"caf\u00e9 e\u0301 \ud83d\udc4d"})")));
    LogCapture log;
    AITextReader textReader = reader();
    const QByteArray png = samplePNG();

    const Outcome outcome = read(textReader, png);

    ASSERT_TRUE(outcome.text) << describe(outcome);
    ASSERT_EQ(server.requests().size(), 1);
    const auto request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/responses");
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ") + testKey);
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    QJsonParseError parseError{};
    const QJsonObject body = QJsonDocument::fromJson(request.body, &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError);
    EXPECT_FALSE(request.body.contains('\n')) << "body is compact JSON";
    EXPECT_EQ(body.size(), 3);
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-5.4"));
    EXPECT_TRUE(body.value(QStringLiteral("max_output_tokens")).isDouble());
    EXPECT_EQ(body.value(QStringLiteral("max_output_tokens")).toInt(), 4096);
    const QJsonArray input = body.value(QStringLiteral("input")).toArray();
    ASSERT_EQ(input.size(), 1);
    EXPECT_EQ(input.at(0).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    const QJsonArray content = input.at(0).toObject().value(QStringLiteral("content")).toArray();
    ASSERT_EQ(content.size(), 2);
    EXPECT_EQ(content.at(0).toObject(), (QJsonObject{{QStringLiteral("type"), QStringLiteral("input_text")},
                                                      {QStringLiteral("text"), AIServices::readTextPrompt()}}));
    EXPECT_EQ(content.at(1).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("input_image"));
    const QString imageURL = content.at(1).toObject().value(QStringLiteral("image_url")).toString();
    ASSERT_TRUE(imageURL.startsWith(QStringLiteral("data:image/png;base64,")));
    // "data:image/png;base64," is 22 characters long, so what remains is the base64 of the picture
    // alone.
    const QByteArray base64 = imageURL.mid(22).toLatin1();
    EXPECT_EQ(base64, png.toBase64());

    const QStringList expectedLines{QStringLiteral("get text: OpenAI gpt-5.4"),
                                    QStringLiteral("get text: OpenAI 8 characters")};
    EXPECT_TRUE(log.contains(QStringLiteral("text"), expectedLines.at(0)));
    EXPECT_TRUE(log.contains(QStringLiteral("text"), expectedLines.at(1))) << log.messages(QStringLiteral("text")).join(u'|').toStdString();
    // Every message in the "text" category must be informational, not a warning or a debug line.
    for (const auto &line : log.lines()) {
        if (line.category == QLatin1String("text")) {
            EXPECT_EQ(line.type, QtInfoMsg) << line.message.toStdString();
        }
    }
    EXPECT_FALSE(log.anyContains(QString::fromLatin1(testKey)));
    // The elapsed time is logged in seconds with exactly six decimal places.
    const QRegularExpression httpLine(QStringLiteral("^get text: OpenAI HTTP 200 in \\d+\\.\\d{6}s$"));
    EXPECT_TRUE(log.messages(QStringLiteral("text")).indexOf(httpLine) >= 0);
}

// A model name the reader does not offer is not sent; the request carries "gpt-5-mini" instead.
TEST_F(AITextReaderTest, unknownModelFallsBackToDefault)
{
    settings->setModel(QStringLiteral("gpt-4-turbo"), AIService::openAI);
    server.setReply(reply(200, json(R"({"output_text":"x"})")));
    AITextReader textReader = reader();
    read(textReader);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().first().body).object().value(QStringLiteral("model")).toString(),
              QStringLiteral("gpt-5-mini"));
}

// Keys that must never reach a request: nothing saved that counts as a key (then the settings are
// the place to go), or a key that no HTTP header can carry (then the service could not accept it).
struct KeyRow {
    // Each row stores a key, or nothing, and expects either noKey or keyRejected.
    const char *name;
    std::optional<QByteArray> stored;
    bool failingStore;
    TextReadError::Case error;
};

class AITextReaderKeyTest : public AITextReaderTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(AITextReaderKeyTest, refusesWithoutRequest)
{
    const KeyRow &row = GetParam();
    MemoryKeyStore memory;
    FailingKeyStore failing;
    // The cast gives both branches of the conditional the common type KeyStore&, which binding the
    // reference needs.
    KeyStore &store = row.failingStore ? static_cast<KeyStore &>(failing) : memory;
    if (row.stored)
        memory.save(*row.stored, QStringLiteral("openai"));
    server.setReply(reply(200, json(R"({"output_text":"x"})")));
    LogCapture log;
    AITextReader textReader(*settings, store, &session, server.url(QStringLiteral("/v1/responses")));

    // isReady is true only when some key is saved, even one that cannot be sent; with no usable
    // saved key, the reader reports that it is not ready.
    EXPECT_EQ(test::await(textReader.isReady()), row.error == TextReadError::Case::keyRejected);
    const Outcome outcome = read(textReader);

    ASSERT_TRUE(outcome.error) << describe(outcome);
    EXPECT_EQ(*outcome.error, TextReadError(row.error));
    const QString line = row.error == TextReadError::Case::noKey ? QStringLiteral("get text: OpenAI no saved key")
                                                                 : QStringLiteral("get text: OpenAI the saved key cannot be sent");
    EXPECT_EQ(log.messages(QStringLiteral("text")), QStringList{line});
    // Waits 50 ms with the event loop running, so a connection the reader wrongly opened would
    // have time to reach the server before the count is checked.
    test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(server.connectionCount(), 0);
    // A saved key must not leak into the log, even one that is refused.
    if (row.stored && !row.stored->trimmed().isEmpty()) {
        EXPECT_FALSE(log.anyContains(QString::fromUtf8(row.stored->trimmed())));
    }
}

constexpr TextReadError::Case noKey = TextReadError::Case::noKey;
constexpr TextReadError::Case rejected = TextReadError::Case::keyRejected;

// Whitespace-only, non-UTF-8 and unreadable-store keys count as no key. A key with CR, LF, NUL,
// DEL or non-ASCII bytes is saved but cannot go into an HTTP header, so it is rejected.
INSTANTIATE_TEST_SUITE_P(
    AITextReader, AITextReaderKeyTest,
    ::testing::Values(KeyRow{"nothingSaved", std::nullopt, false, noKey},
                      KeyRow{"whiteSpaceOnly", QByteArray(" \n\t"), false, noKey},
                      KeyRow{"notUtf8", QByteArray("sk-\xff", 4), false, noKey},
                      KeyRow{"storeFails", std::nullopt, true, noKey},
                      KeyRow{"headerInjection", QByteArray("sk-a\r\nX-Injected: 1"), false, rejected},
                      KeyRow{"innerLineFeed", QByteArray("sk-a\nb"), false, rejected},
                      KeyRow{"nulByte", QByteArray("sk-a\0b", 6), false, rejected},
                      KeyRow{"delete", QByteArray("sk-a\x7f"), false, rejected},
                      KeyRow{"nonAscii", QByteArray("sk-\xc3\xa9t\xc3\xa9"), false, rejected}),
    RowName());

// Surrounding whitespace and the trailing newline are trimmed, so the header carries "Bearer
// sk-padded".
TEST_F(AITextReaderTest, readyWithAKeyThatHasSpaceAround)
{
    MemoryKeyStore padded;
    padded.save("  sk-padded\n", QStringLiteral("openai"));
    server.setReply(reply(200, json(R"({"output_text":"x"})")));
    AITextReader textReader(*settings, padded, &session, server.url(QStringLiteral("/v1/responses")));
    EXPECT_TRUE(test::await(textReader.isReady()));
    EXPECT_EQ(textReader.serviceName(), QStringLiteral("OpenAI"));
    read(textReader);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().header("Authorization"), "Bearer sk-padded");
}

// The Secret Service may keep a key-store call waiting (a locked keyring): never on the caller's thread.
class ThreadNotingKeyStore final : public KeyStore
{
public:
    void save(const QByteArray &key, const QString &account) override { m_keys.save(key, account); }
    std::optional<QByteArray> key(const QString &account) override
    {
        threads.append(QThread::currentThread());
        return m_keys.key(account);
    }
    void remove(const QString &account) override { m_keys.remove(account); }

    QList<QThread *> threads;

private:
    MemoryKeyStore m_keys;
};

TEST_F(AITextReaderTest, keyStoreIsAskedOffTheCallingThread)
{
    ThreadNotingKeyStore noting;
    noting.save(testKey, QStringLiteral("openai"));
    server.setReply(reply(200, json(R"({"output_text":"x"})")));
    AITextReader textReader(*settings, noting, &session, server.url(QStringLiteral("/v1/responses")));

    EXPECT_TRUE(test::await(textReader.isReady()));
    const Outcome outcome = read(textReader);

    ASSERT_TRUE(outcome.text) << describe(outcome);
    // One lookup comes from isReady and one from readText, and neither may run on the test's own
    // thread.
    ASSERT_EQ(noting.threads.size(), 2);
    for (QThread *thread : noting.threads)
        EXPECT_NE(thread, QThread::currentThread());
}

// The oversized read runs first, so a zero connection count shows that the refusal happened before
// anything was sent.
TEST_F(AITextReaderTest, pictureAtTheLimitIsSentOneByteMoreIsRefused)
{
    server.setReply(reply(200, json(R"({"output_text":"big"})")));
    LogCapture log;
    AITextReader textReader = reader();

    const Outcome over = read(textReader, QByteArray(AppInfo::textMaxPNGBytes + 1, 'p'));
    ASSERT_TRUE(over.error) << describe(over);
    EXPECT_EQ(*over.error, TextReadError(TextReadError::Case::tooBig));
    // 15728641 is textMaxPNGBytes plus one, so the limit itself is 15728640 bytes.
    EXPECT_TRUE(log.contains(QStringLiteral("text"), QStringLiteral("get text: OpenAI too big, 15728641 bytes")));
    EXPECT_EQ(server.connectionCount(), 0);

    const Outcome atLimit = read(textReader, QByteArray(AppInfo::textMaxPNGBytes, 'p'));
    ASSERT_TRUE(atLimit.text) << describe(atLimit);
    EXPECT_EQ(*atLimit.text, QStringLiteral("big"));
    ASSERT_EQ(server.requests().size(), 1);
    // Base64 makes the picture about 4/3 as large, and the rest of the JSON body pushes it past
    // that; for example, 15728640 × 4 / 3 is 20971520 bytes of image data alone.
    EXPECT_GT(server.requests().first().body.size(), AppInfo::textMaxPNGBytes * 4 / 3);
}

// Replies that never complete within the reader's time-out, and a server that is not there.
struct NoAnswerRow {
    const char *name;
    CannedReply reply;
    bool serverGone;
};

class AITextReaderNoAnswerTest : public AITextReaderTest, public ::testing::WithParamInterface<NoAnswerRow> {};

// A time-out of 0.3 s must end every row as noAnswer well within 5 seconds, and no HTTP status
// line may be logged because no complete reply arrived.
TEST_P(AITextReaderNoAnswerTest, failsWithNoAnswer)
{
    const NoAnswerRow &row = GetParam();
    server.setReply(row.reply);
    QUrl endpoint = server.url(QStringLiteral("/v1/responses"));
    if (row.serverGone) {
        // The temporary server is destroyed at the end of this block, so its port is closed and
        // connecting to it is refused.
        auto gone = std::make_unique<LocalHttpServer>();
        endpoint = gone->url(QStringLiteral("/v1/responses"));
    }
    LogCapture log;
    AITextReader textReader(*settings, keys, &session, endpoint, 0.3);

    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = read(textReader);

    ASSERT_TRUE(outcome.error) << describe(outcome);
    EXPECT_EQ(*outcome.error, TextReadError(TextReadError::Case::noAnswer));
    EXPECT_LT(timer.elapsed(), 5000);
    const QRegularExpression line(QStringLiteral("^get text: OpenAI no answer in \\d+\\.\\d{6}s$"));
    EXPECT_TRUE(log.messages(QStringLiteral("text")).indexOf(line) >= 0)
        << log.messages(QStringLiteral("text")).join(u'|').toStdString();
    EXPECT_FALSE(log.containsPrefix(QStringLiteral("text"), QStringLiteral("get text: OpenAI HTTP")));
}

namespace {
CannedReply delayed()
{
    CannedReply canned = reply(200, json(R"({"output_text":"late"})"));
    // Three seconds is ten times the 0.3-second time-out used by these rows.
    canned.delay = std::chrono::seconds(3);
    return canned;
}
CannedReply stalledBody()
{
    CannedReply canned = reply(200, json(R"({"output_text":"never"})"));
    canned.stallAfterHeaders = true;
    return canned;
}
CannedReply silent()
{
    CannedReply canned;
    // The server accepts the request but never sends anything back.
    canned.stall = true;
    return canned;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(AITextReader, AITextReaderNoAnswerTest,
                         ::testing::Values(NoAnswerRow{"slowReply", delayed(), false},
                                           NoAnswerRow{"bodyStallsAfterHeaders", stalledBody(), false},
                                           NoAnswerRow{"serverNeverAnswers", silent(), false},
                                           NoAnswerRow{"connectionRefused", {}, true}),
                         RowName());

// The network manager belongs to the caller; going away mid-request takes the reply with it.
TEST_F(AITextReaderTest, managerGoneMidRequestEndsWithNoAnswer)
{
    CannedReply canned;
    canned.stall = true;
    server.setReply(canned);
    auto shortLived = std::make_unique<QNetworkAccessManager>();
    LogCapture log;
    AITextReader textReader(*settings, keys, shortLived.get(), server.url(QStringLiteral("/v1/responses")));

    QCoro::Task<Outcome> reading = readOutcome(&textReader, samplePNG());
    // The manager is only destroyed once the server has received the request, so it goes away in
    // the middle of a request and not before one starts.
    ASSERT_TRUE(test::spinUntil([&] { return server.requests().size() == 1; }));
    shortLived.reset();
    const Outcome outcome = test::await(std::move(reading), std::chrono::seconds(5));

    ASSERT_TRUE(outcome.error) << describe(outcome);
    EXPECT_EQ(*outcome.error, TextReadError(TextReadError::Case::noAnswer));
    const QRegularExpression line(QStringLiteral("^get text: OpenAI no answer in \\d+\\.\\d{6}s$"));
    EXPECT_TRUE(log.messages(QStringLiteral("text")).indexOf(line) >= 0)
        << log.messages(QStringLiteral("text")).join(u'|').toStdString();
}

TEST_F(AITextReaderTest, redirectIsNotFollowed)
{
    CannedReply canned = reply(302, QByteArray());
    canned.headers.append({"Location", server.url(QStringLiteral("/elsewhere")).toEncoded()});
    server.setReply(canned);
    AITextReader textReader = reader();

    const Outcome outcome = read(textReader);

    ASSERT_TRUE(outcome.error) << describe(outcome);
    EXPECT_EQ(*outcome.error, TextReadError::service(QStringLiteral("HTTP 302")));
    // Gives a followed redirect 100 ms to show up as a second request before the count is checked.
    test::spinUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, "/v1/responses");
}

// Bodies around the reply size cap: a larger body is never kept and counts as unreadable.
struct SizeRow {
    const char *name;
    int status;
    qint64 bodyBytes;
    bool announceLength;
    std::optional<TextReadError> error;
};

class AITextReaderSizeTest : public AITextReaderTest, public ::testing::WithParamInterface<SizeRow> {};

// The reply is built to exactly bodyBytes bytes. The 16-byte prefix and the 2-byte suffix leave
// bodyBytes − 18 'a' characters, and a body within the cap must come back as exactly that many
// characters.
TEST_P(AITextReaderSizeTest, capsTheReply)
{
    const SizeRow &row = GetParam();
    // {"output_text":"aaaa..."} padded to exactly the wanted size.
    const QByteArray prefix = R"({"output_text":")";
    const QByteArray suffix = R"("})";
    CannedReply canned = reply(row.status, prefix + QByteArray(row.bodyBytes - prefix.size() - suffix.size(), 'a') + suffix);
    canned.omitContentLength = !row.announceLength;
    server.setReply(canned);
    LogCapture log;
    AITextReader textReader = reader();

    const Outcome outcome = read(textReader);

    if (row.error) {
        // The description is cut to 80 characters because a wrongly accepted text here can be
        // about as long as the cap.
        ASSERT_TRUE(outcome.error) << describe(outcome).substr(0, 80);
        EXPECT_EQ(*outcome.error, *row.error);
    } else {
        ASSERT_TRUE(outcome.text) << describe(outcome);
        EXPECT_EQ(outcome.text->size(), row.bodyBytes - prefix.size() - suffix.size());
    }
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("text"), QStringLiteral("get text: OpenAI HTTP %1 in ").arg(row.status)));
}

// The cap holds whether or not Content-Length announces the size. On a 500 the status decides the
// error, so an oversized body there gives "HTTP 500" and not unreadable.
INSTANTIATE_TEST_SUITE_P(
    AITextReader, AITextReaderSizeTest,
    ::testing::Values(SizeRow{"atTheCap", 200, AITextReader::maxReplyBytes, true, std::nullopt},
                      SizeRow{"atTheCapUnannounced", 200, AITextReader::maxReplyBytes, false, std::nullopt},
                      SizeRow{"overAnnounced", 200, AITextReader::maxReplyBytes + 1, true, unreadable},
                      SizeRow{"overUnannounced", 200, AITextReader::maxReplyBytes + 1, false, unreadable},
                      SizeRow{"farOverUnannounced", 200, 3 * AITextReader::maxReplyBytes, false, unreadable},
                      SizeRow{"overOnServerError", 500, AITextReader::maxReplyBytes + 1, true,
                              TextReadError::service(QStringLiteral("HTTP 500"))}),
    RowName());

// Calls the search directly: text at exactly maxSearchDepth arrays is found, while one level
// deeper, or 5000 levels, gives an empty list rather than failing.
TEST(AITextReaderSearch, stopsAtTheDepthLimit)
{
    const auto nested = [](int depth) {
        QJsonValue value = QJsonObject{{QStringLiteral("text"), QStringLiteral("deep")}};
        for (int i = 0; i < depth; ++i)
            value = QJsonArray{value};
        return value;
    };
    EXPECT_EQ(AIReply::textValues(nested(AIReply::maxSearchDepth)), QStringList{QStringLiteral("deep")});
    EXPECT_EQ(AIReply::textValues(nested(AIReply::maxSearchDepth + 1)), QStringList());
    EXPECT_EQ(AIReply::textValues(nested(5000)), QStringList());
}
