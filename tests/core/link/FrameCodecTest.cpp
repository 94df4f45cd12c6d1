/*
 * Checks FrameCodec, which frames a payload behind a 4-byte big-endian length, reads that length
 * back against a caller's limit, and decodes a JSON payload into a message type through its
 * fromJson. Also checks Json::wholeNumber, which reads a JSON number only when it is an exact
 * whole int64, and the names SecureChannelError gives its cases. outcomeOf catches a thrown
 * SecureChannelError and returns its case, so a row can list either the value a call gives or the
 * error it throws. describe prints both kinds as text so one comparison covers them.
 */
#include "link/FrameCodec.h"
#include "RowName.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <variant>

using namespace kelvandrum;

namespace {

using Failure = SecureChannelError::Case;
// What a call gives: a value or the error case it threw.
template<typename T>
using Outcome = std::variant<T, Failure>;

// Only SecureChannelError is caught; any other exception still reaches gtest and fails the test as
// an error.
template<typename F>
auto outcomeOf(F &&f) -> Outcome<decltype(f())>
{
    try {
        return f();
    } catch (const SecureChannelError &e) {
        return e.kind();
    }
}

// Turns a value and an error case into text of one type, so a single EXPECT_EQ compares them and
// prints either on failure.
std::string describe(const Outcome<std::int64_t> &o)
{
    if (const auto *e = std::get_if<Failure>(&o))
        return SecureChannelError::caseName(*e);
    return std::to_string(std::get<std::int64_t>(o));
}

} // namespace

struct EncodeRow {
    const char *name;
    qsizetype payloadSize;
    std::int64_t limit;
    std::optional<QByteArray> header; // none: frameTooBig
};

class FrameEncodeTest : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(FrameEncodeTest, framesOrRefuses)
{
    const EncodeRow &row = GetParam();
    // The bytes are filled with i * 7 + 3, so a payload copied wrongly or shifted by one byte
    // shows up at the mid(4) check.
    QByteArray payload(row.payloadSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7 + 3);
    const auto result = outcomeOf([&] { return FrameCodec::encode(payload, row.limit); });
    if (!row.header) {
        ASSERT_TRUE(std::holds_alternative<Failure>(result));
        EXPECT_EQ(std::get<Failure>(result), Failure::frameTooBig);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<QByteArray>(result));
    const QByteArray &frame = std::get<QByteArray>(result);
    ASSERT_EQ(frame.size(), FrameCodec::headerSize + row.payloadSize);
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(frame.left(4).toHex(), row.header->toHex());
    EXPECT_EQ(frame.mid(4), payload);
}

// The limit is inclusive and counts payload bytes only: 65,536 bytes under a limit of 65,536 is
// framed, and 65,537 is refused. An empty payload passes a zero limit, while a negative limit
// refuses it. The length is unsigned big-endian: 0x80FF gives 000080ff with no sign carried from
// the 0xFF byte, and 70,000 (0x11170) under a limit of 2^20 gives 00011170.
INSTANTIATE_TEST_SUITE_P(
    FrameCodec, FrameEncodeTest,
    ::testing::Values(
        EncodeRow{"atLimit", 65'536, 65'536, QByteArray::fromHex("00010000")},
        EncodeRow{"overLimit", 65'537, 65'536, std::nullopt},
        EncodeRow{"emptyWithZeroLimit", 0, 0, QByteArray::fromHex("00000000")},
        EncodeRow{"emptyWithFrameLimit", 0, 65'536, QByteArray::fromHex("00000000")},
        EncodeRow{"oneByteWithZeroLimit", 1, 0, std::nullopt},
        EncodeRow{"highBitInLowByte", 0x80FF, 65'536, QByteArray::fromHex("000080ff")},
        EncodeRow{"beyondFrameLimitWhenAllowed", 70'000, 1 << 20, QByteArray::fromHex("00011170")},
        EncodeRow{"negativeLimit", 0, -1, std::nullopt}),
    RowName());

struct LengthRow {
    const char *name;
    QByteArray header;
    std::int64_t limit;
    // Either the length the header gives or the error case the call throws.
    Outcome<std::int64_t> expected;
};

class FrameLengthTest : public ::testing::TestWithParam<LengthRow> {};

TEST_P(FrameLengthTest, readsHeader)
{
    const LengthRow &row = GetParam();
    const auto result = outcomeOf([&] { return FrameCodec::payloadLength(row.header, row.limit); });
    EXPECT_EQ(describe(result), describe(row.expected));
}

// A header that is not exactly 4 bytes gives badFrame before the limit is looked at, so five bytes
// under a zero limit is still badFrame. Four ff bytes read as 4,294,967,295, never as -1: a limit
// of 2^32 lets it through and 65,536 refuses it.
INSTANTIATE_TEST_SUITE_P(
    FrameCodec, FrameLengthTest,
    ::testing::Values(
        LengthRow{"atLimit", QByteArray::fromHex("00010000"), 65'536, std::int64_t(65'536)},
        LengthRow{"overLimit", QByteArray::fromHex("00010001"), 65'536, Failure::frameTooBig},
        LengthRow{"zero", QByteArray::fromHex("00000000"), 65'536, std::int64_t(0)},
        LengthRow{"zeroWithZeroLimit", QByteArray::fromHex("00000000"), 0, std::int64_t(0)},
        LengthRow{"oneWithZeroLimit", QByteArray::fromHex("00000001"), 0, Failure::frameTooBig},
        LengthRow{"highBitBytesUnsigned", QByteArray::fromHex("000080ff"), 65'536, std::int64_t(0x80FF)},
        LengthRow{"allOnesWhenAllowed", QByteArray::fromHex("ffffffff"), std::int64_t(1) << 32,
                  std::int64_t(4'294'967'295)},
        LengthRow{"allOnesIsNotNegative", QByteArray::fromHex("ffffffff"), 65'536, Failure::frameTooBig},
        LengthRow{"threeBytes", QByteArray::fromHex("000000"), std::int64_t(1) << 40, Failure::badFrame},
        LengthRow{"fiveBytes", QByteArray::fromHex("0000000000"), std::int64_t(1) << 40, Failure::badFrame},
        LengthRow{"fiveBytesOverLimit", QByteArray::fromHex("ffffffffff"), 0, Failure::badFrame},
        LengthRow{"empty", QByteArray(), 65'536, Failure::badFrame}),
    RowName());

TEST(FrameCodec, messageRoundTripsThroughCompactFrame)
{
    QJsonObject message{{"ok", false}, {"reason", "not-png"}, {"n", 42}, {"text", "line\n\"q\" \u00e9"}};
    const QByteArray frame = FrameCodec::encode(message, 65'536);
    const std::int64_t length = FrameCodec::payloadLength(frame.left(FrameCodec::headerSize), 65'536);
    // The header's length covers exactly the bytes after it.
    ASSERT_EQ(length, frame.size() - FrameCodec::headerSize);
    const QByteArray payload = frame.mid(FrameCodec::headerSize);
    // No newline and no ': ' in the payload means encode writes compact JSON, while the newline
    // and quotes inside the text value are escaped and come back whole.
    EXPECT_FALSE(payload.contains('\n'));
    EXPECT_FALSE(payload.contains(": "));
    EXPECT_EQ(FrameCodec::decodeObject(payload), message);
}

TEST(FrameCodec, messageOverLimitIsRefused)
{
    // 70,000 characters make the payload exceed a 65,536 limit even before the JSON quoting is
    // counted.
    QJsonObject message{{"text", QString(70'000, QLatin1Char('x'))}};
    EXPECT_THROW(FrameCodec::encode(message, 65'536), SecureChannelError);
    // Called again only to inspect the error itself, since EXPECT_THROW does not hand it over.
    try {
        FrameCodec::encode(message, 65'536);
    } catch (const SecureChannelError &e) {
        EXPECT_EQ(e.kind(), Failure::frameTooBig);
        EXPECT_STREQ(e.what(), "frameTooBig");
    }
}

namespace {

// A message type as the channel decodes it: required "name" string, optional "count".
struct Sample {
    QString name;
    std::optional<std::int64_t> count;

    // Gives nullopt for a missing or non-string name, or for a count that is present but not an
    // exact whole number; FrameDecodeTest expects decode to turn that into badFrame.
    static std::optional<Sample> fromJson(const QJsonObject &json)
    {
        const QJsonValue name = json.value(QLatin1String("name"));
        if (!name.isString())
            return std::nullopt;
        Sample s{name.toString(), std::nullopt};
        const QJsonValue count = json.value(QLatin1String("count"));
        // An absent count is allowed; a present one, even null, must pass wholeNumber.
        if (!count.isUndefined()) {
            s.count = Json::wholeNumber(count);
            if (!s.count)
                return std::nullopt;
        }
        return s;
    }
};

} // namespace

struct DecodeRow {
    const char *name;
    QByteArray payload;
    // True when decode must give a Sample named a; false when it must throw badFrame.
    bool readable;
};

class FrameDecodeTest : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(FrameDecodeTest, decodesOrGivesBadFrame)
{
    const DecodeRow &row = GetParam();
    try {
        const Sample s = FrameCodec::decode<Sample>(row.payload);
        EXPECT_TRUE(row.readable);
        EXPECT_EQ(s.name, QStringLiteral("a"));
    } catch (const SecureChannelError &e) {
        EXPECT_FALSE(row.readable);
        EXPECT_EQ(e.kind(), Failure::badFrame);
    }
}

// Whitespace around the object is accepted. Anything after it, a top-level array or string, bytes
// that are not UTF-8 and a trailing NUL byte all give badFrame, as do a missing or mistyped name
// and a fractional count.
INSTANTIATE_TEST_SUITE_P(
    FrameCodec, FrameDecodeTest,
    ::testing::Values(
        DecodeRow{"plain", R"({"name":"a"})", true},
        DecodeRow{"extraKeysIgnored", R"({"name":"a","other":[1,2],"count":3})", true},
        DecodeRow{"surroundingWhitespace", " \n{\"name\" : \"a\"}\n ", true},
        DecodeRow{"notJson", "hello", false},
        DecodeRow{"empty", "", false},
        DecodeRow{"truncated", R"({"name":"a")", false},
        DecodeRow{"trailingGarbage", R"({"name":"a"}x)", false},
        DecodeRow{"array", R"([{"name":"a"}])", false},
        DecodeRow{"topLevelString", R"("a")", false},
        DecodeRow{"missingKey", R"({"nom":"a"})", false},
        DecodeRow{"wrongType", R"({"name":1})", false},
        DecodeRow{"valueRejected", R"({"name":"a","count":1.5})", false},
        DecodeRow{"invalidUtf8", QByteArray("{\"name\":\"\xff\"}"), false},
        DecodeRow{"nulByte", QByteArray("{\"name\":\"a\"}\0", 13), false}),
    RowName());

struct WholeRow {
    const char *name;
    QByteArray json; // the value as JSON text, or empty for a missing key
    std::optional<std::int64_t> expected;
};

class WholeNumberTest : public ::testing::TestWithParam<WholeRow> {};

TEST_P(WholeNumberTest, readsExactlyOrGivesNone)
{
    const WholeRow &row = GetParam();
    // Undefined stands for an absent key, the same value QJsonObject::value gives for a missing
    // key.
    QJsonValue value = QJsonValue::Undefined;
    if (!row.json.isEmpty()) {
        QJsonParseError error{};
        // Wrapped as the value of n in an object, so any JSON value, a bare number included,
        // parses as a document.
        const QJsonDocument doc = QJsonDocument::fromJson("{\"n\":" + row.json + "}", &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << row.json.toStdString();
        value = doc.object().value(QLatin1String("n"));
    }
    EXPECT_EQ(Json::wholeNumber(value), row.expected);
}

// An integer written without a point keeps its exact value past 2^53, up to the int64 maximum,
// while the same digits with .0 come back rounded to 2^53. Exponents are accepted when the result
// is whole, so 0.5e1 gives 5, and -0.0 gives 0. 2^63 and beyond, any fraction, and any value that
// is not a number give none.
INSTANTIATE_TEST_SUITE_P(
    Json, WholeNumberTest,
    ::testing::Values(
        WholeRow{"zero", "0", 0},
        WholeRow{"negativeZero", "-0.0", 0},
        WholeRow{"one", "1", 1},
        WholeRow{"minusOne", "-1", -1},
        WholeRow{"wholeWithPoint", "52428800.0", 52'428'800},
        WholeRow{"exponent", "1e3", 1000},
        WholeRow{"fractionalExponent", "0.5e1", 5},
        WholeRow{"largestExact", "9007199254740991", 9'007'199'254'740'991},
        WholeRow{"smallestExact", "-9007199254740991", -9'007'199'254'740'991},
        WholeRow{"twoToThe53", "9007199254740992", 9'007'199'254'740'992},
        WholeRow{"twoToThe53PlusOne", "9007199254740993", 9'007'199'254'740'993},
        // A double that large may be rounded already; it is still a whole number, over every limit.
        WholeRow{"roundedDouble", "9007199254740993.0", 9'007'199'254'740'992},
        WholeRow{"int64Max", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        WholeRow{"twoToThe63", "9223372036854775808", std::nullopt},
        WholeRow{"twoToThe64", "18446744073709551616", std::nullopt},
        WholeRow{"twoToThe64AsDouble", "1.8446744073709552e19", std::nullopt},
        WholeRow{"int64Min", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        WholeRow{"half", "1.5", std::nullopt},
        WholeRow{"justUnderOne", "0.9999999", std::nullopt},
        WholeRow{"negativeHalf", "-0.5", std::nullopt},
        WholeRow{"trueValue", "true", std::nullopt},
        WholeRow{"falseValue", "false", std::nullopt},
        WholeRow{"text", "\"1\"", std::nullopt},
        WholeRow{"null", "null", std::nullopt},
        WholeRow{"array", "[1]", std::nullopt},
        WholeRow{"object", "{\"n\":1}", std::nullopt},
        WholeRow{"missing", "", std::nullopt}),
    RowName());

// Each case's what() is its name as caseName writes it, and two errors compare equal exactly when
// their cases match.
TEST(SecureChannelError, printsCaseNames)
{
    const std::pair<Failure, const char *> cases[] = {
        {Failure::unreachable, "unreachable"}, {Failure::handshakeFailed, "handshakeFailed"},
        {Failure::timedOut, "timedOut"},       {Failure::frameTooBig, "frameTooBig"},
        {Failure::closed, "closed"},           {Failure::badFrame, "badFrame"},
    };
    for (const auto &[c, name] : cases) {
        EXPECT_STREQ(SecureChannelError(c).what(), name);
        EXPECT_EQ(SecureChannelError(c), SecureChannelError(c));
    }
    EXPECT_FALSE(SecureChannelError(Failure::closed) == SecureChannelError(Failure::badFrame));
}
