/*
 * Tests the transfer wire messages: the exact string codes of sent kinds and refusal reasons, the
 * texts and equality of transfer and screenshot errors, and how `FrameCodec` decodes the
 * screenshot header and answer from JSON. Each decode table pairs a payload with its expected
 * message, or with nothing when decoding must throw a `badFrame` error. The `decoded` helper turns
 * that error into an empty optional, so each row can be checked with one comparison. The
 * round-trip tests check that `toJson` writes only the expected keys and that a whole frame splits
 * into its header and payload again.
 */
#include "transfer/TransferMessages.h"

#include "link/FrameCodec.h"
#include "RowName.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace kelvandrum;

namespace {

// Only `SecureChannelError` is caught, and its kind is also checked, so a row expecting nothing
// passes only if decoding threw `badFrame`. Any other exception escapes and fails the test.
template<typename Message>
std::optional<Message> decoded(const QByteArray &payload)
{
    try {
        return FrameCodec::decode<Message>(payload);
    } catch (const SecureChannelError &e) {
        EXPECT_EQ(e.kind(), SecureChannelError::Case::badFrame);
        return std::nullopt;
    }
}

// The compact form has no whitespace, so the output can be compared byte for byte with a literal
// such as `{"ok":true}`.
QByteArray compact(const QJsonObject &json)
{
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace

// Raw values must match exactly. Case, a leading or trailing space, an empty string or another
// word all make `fromRawValue` return nothing rather than a guess.
TEST(SentKind, rawValuesMatchExactly)
{
    EXPECT_EQ(SentKinds::rawValue(SentKind::screenshot), QStringLiteral("screenshot"));
    EXPECT_EQ(SentKinds::rawValue(SentKind::text), QStringLiteral("text"));
    EXPECT_EQ(SentKinds::fromRawValue(QStringLiteral("screenshot")), SentKind::screenshot);
    EXPECT_EQ(SentKinds::fromRawValue(QStringLiteral("text")), SentKind::text);
    for (const char *other : {"Screenshot", "TEXT", " text", "text ", "", "image"})
        EXPECT_EQ(SentKinds::fromRawValue(QString::fromLatin1(other)), std::nullopt) << other;
}

// Each row gives one refusal reason with its wire code, its bare description and the text that a
// refused `TransferError` built from it reports.
struct ReasonRow {
    const char *name;
    RefusalReason reason;
    const char *code;
    const char *description;
    const char *refusedDescription;
};

class RefusalReasonTest : public ::testing::TestWithParam<ReasonRow> {};

// Each reason goes out to its code and back through both parsers. For example, `tooBig` gives
// "too-big", "too big", and "refused: too big" from both `describe()` and `what()`.
TEST_P(RefusalReasonTest, codeAndTexts)
{
    const ReasonRow &row = GetParam();
    EXPECT_EQ(RefusalReasons::rawValue(row.reason), QLatin1String(row.code));
    EXPECT_EQ(RefusalReasons::fromRawValue(QLatin1String(row.code)), row.reason);
    EXPECT_EQ(RefusalReasons::fromReason(QString::fromLatin1(row.code)), row.reason);
    EXPECT_EQ(RefusalReasons::describe(row.reason), QLatin1String(row.description));
    const TransferError refused = TransferError::refused(row.reason);
    EXPECT_EQ(refused.kind(), TransferError::Case::refused);
    EXPECT_EQ(refused.describe(), QLatin1String(row.refusedDescription));
    EXPECT_STREQ(refused.what(), row.refusedDescription);
}

INSTANTIATE_TEST_SUITE_P(
    TransferMessages, RefusalReasonTest,
    ::testing::Values(ReasonRow{"notPaired", RefusalReason::notPaired, "not-paired", "not paired", "refused: not paired"},
                      ReasonRow{"tooBig", RefusalReason::tooBig, "too-big", "too big", "refused: too big"},
                      ReasonRow{"notPNG", RefusalReason::notPNG, "not-png", "not a PNG", "refused: not a PNG"},
                      ReasonRow{"notText", RefusalReason::notText, "not-text", "not text", "refused: not text"},
                      ReasonRow{"saveFailed", RefusalReason::saveFailed, "save-failed", "save failed",
                                "refused: save failed"},
                      ReasonRow{"unknown", RefusalReason::unknown, "unknown", "unknown reason",
                                "refused: unknown reason"}),
    RowName());

// The two parsers differ on bad input. `fromReason` never fails and maps a missing or inexact code
// to `unknown`, while `fromRawValue` returns nothing for the same strings, such as "too_big".
TEST(RefusalReason, readsUnknownForAnythingElse)
{
    EXPECT_EQ(RefusalReasons::fromReason(std::nullopt), RefusalReason::unknown);
    for (const char *other : {"", "Too-big", "TOO-BIG", "too_big", " too-big", "refused"}) {
        EXPECT_EQ(RefusalReasons::fromReason(QString::fromLatin1(other)), RefusalReason::unknown) << other;
        EXPECT_EQ(RefusalReasons::fromRawValue(QString::fromLatin1(other)), std::nullopt) << other;
    }
}

// Equality compares the case and the reason. Two refusals with different reasons differ, and
// `refused(notPaired)` is not equal to the plain `notPaired` case even though their descriptions
// overlap.
TEST(TransferError, descriptionsAndEquality)
{
    EXPECT_EQ(TransferError(TransferError::Case::notPaired).describe(), QStringLiteral("not paired"));
    EXPECT_EQ(TransferError(TransferError::Case::notFound).describe(), QStringLiteral("not found"));
    EXPECT_EQ(TransferError(TransferError::Case::unreachable).describe(), QStringLiteral("unreachable"));
    EXPECT_EQ(TransferError::refused(RefusalReason::tooBig), TransferError::refused(RefusalReason::tooBig));
    EXPECT_FALSE(TransferError::refused(RefusalReason::tooBig) == TransferError::refused(RefusalReason::notPNG));
    EXPECT_FALSE(TransferError::refused(RefusalReason::notPaired) == TransferError(TransferError::Case::notPaired));
    EXPECT_EQ(TransferError(TransferError::Case::notFound), TransferError(TransferError::Case::notFound));
    // Log lines name the case; the reason rides along with `refused` only.
    EXPECT_STREQ(TransferError::refused(RefusalReason::tooBig).caseName(), "refused");
    EXPECT_EQ(TransferError::refused(RefusalReason::tooBig).reason(), RefusalReason::tooBig);
    EXPECT_STREQ(TransferError(TransferError::Case::unreachable).caseName(), "unreachable");
}

// `reason()` yields the refusal wire code as text, which `fromRawValue` must parse back. For
// example, `notAPNG` gives "not-png", which parses to `notPNG`, and its description is "not a
// PNG".
TEST(ScreenshotError, reasonsAreRefusalWireCodes)
{
    const std::tuple<ScreenshotError::Case, RefusalReason, const char *> cases[] = {
        {ScreenshotError::Case::notAPNG, RefusalReason::notPNG, "not a PNG"},
        {ScreenshotError::Case::tooBig, RefusalReason::tooBig, "too big"},
        {ScreenshotError::Case::saveFailed, RefusalReason::saveFailed, "save failed"},
    };
    for (const auto &[c, reason, description] : cases) {
        const ScreenshotError error(c);
        EXPECT_EQ(RefusalReasons::fromRawValue(error.reason()), reason);
        EXPECT_EQ(error.describe(), QLatin1String(description));
        EXPECT_STREQ(error.what(), description);
    }
}

// When `expected` is empty, the JSON must be rejected with `badFrame` instead of decoding.
struct HeaderRow {
    const char *name;
    QByteArray json;
    std::optional<ScreenshotHeader> expected; // none: badFrame
};

class ScreenshotHeaderDecodeTest : public ::testing::TestWithParam<HeaderRow> {};

// The raw JSON is printed on failure, so a failing row shows its input.
TEST_P(ScreenshotHeaderDecodeTest, decodesOrGivesBadFrame)
{
    EXPECT_EQ(decoded<ScreenshotHeader>(GetParam().json), GetParam().expected) << GetParam().json.toStdString();
}

namespace {
// Builds an expected header from UTF-8 literals, with fields in the order version, kind, byte
// count, sender.
ScreenshotHeader header(std::int64_t v, const char *kind, std::int64_t bytes, const char *from)
{
    return ScreenshotHeader{v, QString::fromUtf8(kind), bytes, QString::fromUtf8(from)};
}
} // namespace

// Decoding is lenient about meaning and strict about shape. Extra keys, an unknown kind, another
// version and a negative byte count all decode, leaving those checks to the receiver. Every key
// must be present and have the right JSON type. Numbers must be whole: 1.0 and 5e2 (giving 500)
// pass, but 1.5 fails. Null, a boolean or a string in place of a number is rejected, as is a
// top-level array.
INSTANTIATE_TEST_SUITE_P(
    TransferMessages, ScreenshotHeaderDecodeTest,
    ::testing::Values(
        HeaderRow{"plain", R"({"v":1,"kind":"screenshot","bytes":1234,"from":"ID"})", header(1, "screenshot", 1234, "ID")},
        HeaderRow{"extraKeysIgnored", R"({"x":[],"v":1,"kind":"text","bytes":0,"from":"","y":null})",
                  header(1, "text", 0, "")},
        HeaderRow{"unknownKindStillDecodes", R"({"v":1,"kind":"video","bytes":5,"from":"ID"})",
                  header(1, "video", 5, "ID")},
        HeaderRow{"otherVersionStillDecodes", R"({"v":2,"kind":"text","bytes":5,"from":"ID"})", header(2, "text", 5, "ID")},
        HeaderRow{"negativeBytesDecode", R"({"v":1,"kind":"text","bytes":-1,"from":"ID"})", header(1, "text", -1, "ID")},
        HeaderRow{"wholeDoubleBytes", R"({"v":1.0,"kind":"text","bytes":5e2,"from":"ID"})", header(1, "text", 500, "ID")},
        HeaderRow{"missingV", R"({"kind":"text","bytes":5,"from":"ID"})", std::nullopt},
        HeaderRow{"missingKind", R"({"v":1,"bytes":5,"from":"ID"})", std::nullopt},
        HeaderRow{"missingBytes", R"({"v":1,"kind":"text","from":"ID"})", std::nullopt},
        HeaderRow{"missingFrom", R"({"v":1,"kind":"text","bytes":5})", std::nullopt},
        HeaderRow{"vAsText", R"({"v":"1","kind":"text","bytes":5,"from":"ID"})", std::nullopt},
        HeaderRow{"vAsBoolean", R"({"v":true,"kind":"text","bytes":5,"from":"ID"})", std::nullopt},
        HeaderRow{"vFraction", R"({"v":1.5,"kind":"text","bytes":5,"from":"ID"})", std::nullopt},
        HeaderRow{"bytesFraction", R"({"v":1,"kind":"text","bytes":1.5,"from":"ID"})", std::nullopt},
        // Whole numbers of 64 bits decode exactly, so a count over any limit reads as too big.
        HeaderRow{"bytesTwoToThe53", R"({"v":1,"kind":"text","bytes":9007199254740992,"from":"ID"})",
                  header(1, "text", 9007199254740992LL, "ID")},
        HeaderRow{"bytesLargestIn64Bits", R"({"v":1,"kind":"text","bytes":9223372036854775807,"from":"ID"})",
                  header(1, "text", 9223372036854775807LL, "ID")},
        HeaderRow{"bytesTwoToThe64", R"({"v":1,"kind":"text","bytes":18446744073709551616,"from":"ID"})", std::nullopt},
        HeaderRow{"bytesTwoToThe63", R"({"v":1,"kind":"text","bytes":9223372036854775808,"from":"ID"})", std::nullopt},
        HeaderRow{"bytesAsText", R"({"v":1,"kind":"text","bytes":"1","from":"ID"})", std::nullopt},
        HeaderRow{"bytesAsBoolean", R"({"v":1,"kind":"text","bytes":true,"from":"ID"})", std::nullopt},
        HeaderRow{"bytesNull", R"({"v":1,"kind":"text","bytes":null,"from":"ID"})", std::nullopt},
        HeaderRow{"kindAsNumber", R"({"v":1,"kind":1,"bytes":5,"from":"ID"})", std::nullopt},
        HeaderRow{"fromNull", R"({"v":1,"kind":"text","bytes":5,"from":null})", std::nullopt},
        HeaderRow{"notAnObject", R"([1,"text",5,"ID"])", std::nullopt}),
    RowName());

// A 50 MiB (52,428,800-byte) header goes through a full frame with a 65,536-byte limit. The length
// read from the first `headerSize` bytes must equal the rest of the frame. The payload must hold
// exactly four keys, so `toJson` writes nothing beyond version, kind, bytes and sender, and it
// must decode back to the same header.
TEST(ScreenshotHeader, travelsAsOneFrame)
{
    const ScreenshotHeader sent = header(1, "screenshot", 52'428'800, "6F1C2B9E-0D4A-4C55-9A51-3E2F7B8C9D10");
    const QByteArray frame = FrameCodec::encode(sent.toJson(), 65'536);
    const std::int64_t n = FrameCodec::payloadLength(frame.left(FrameCodec::headerSize), 65'536);
    ASSERT_EQ(n, frame.size() - FrameCodec::headerSize);
    const QJsonObject json = FrameCodec::decodeObject(frame.mid(FrameCodec::headerSize));
    EXPECT_EQ(json.size(), 4);
    EXPECT_EQ(FrameCodec::decode<ScreenshotHeader>(frame.mid(FrameCodec::headerSize)), sent);
}

// When `expected` is empty, the JSON must be rejected with `badFrame`.
struct AnswerRow {
    const char *name;
    QByteArray json;
    std::optional<ScreenshotAnswer> expected; // none: badFrame
};

class ScreenshotAnswerDecodeTest : public ::testing::TestWithParam<AnswerRow> {};

// The raw JSON is printed on failure, so a failing row shows its input.
TEST_P(ScreenshotAnswerDecodeTest, decodesOrGivesBadFrame)
{
    EXPECT_EQ(decoded<ScreenshotAnswer>(GetParam().json), GetParam().expected) << GetParam().json.toStdString();
}

// `ok` must be a real boolean; text, a number or null is rejected. `reason` is optional, and a
// missing key and null both decode to no reason. A reason string is kept verbatim even when it is
// not a known code ("Busy"), so mapping to `RefusalReason` happens later through `fromReason`. An
// empty payload is a bad frame.
INSTANTIATE_TEST_SUITE_P(
    TransferMessages, ScreenshotAnswerDecodeTest,
    ::testing::Values(
        AnswerRow{"accepted", R"({"ok":true})", ScreenshotAnswer{true, std::nullopt}},
        AnswerRow{"refusedWithoutReason", R"({"ok":false})", ScreenshotAnswer{false, std::nullopt}},
        AnswerRow{"nullReason", R"({"ok":false,"reason":null})", ScreenshotAnswer{false, std::nullopt}},
        AnswerRow{"refusedWithReason", R"({"ok":false,"reason":"too-big"})", ScreenshotAnswer{false, QStringLiteral("too-big")}},
        AnswerRow{"unknownCodeKeptAsText", R"({"ok":false,"reason":"Busy"})", ScreenshotAnswer{false, QStringLiteral("Busy")}},
        AnswerRow{"extraKeysIgnored", R"({"ok":true,"more":{"a":1}})", ScreenshotAnswer{true, std::nullopt}},
        AnswerRow{"missingOk", R"({"reason":"too-big"})", std::nullopt},
        AnswerRow{"okAsText", R"({"ok":"true"})", std::nullopt},
        AnswerRow{"okAsNumber", R"({"ok":1})", std::nullopt},
        AnswerRow{"okNull", R"({"ok":null})", std::nullopt},
        AnswerRow{"reasonAsNumber", R"({"ok":false,"reason":3})", std::nullopt},
        AnswerRow{"reasonAsBoolean", R"({"ok":false,"reason":false})", std::nullopt},
        AnswerRow{"empty", "", std::nullopt}),
    RowName());

// With no reason, `toJson` leaves the key out entirely rather than writing null. With a reason,
// the object has exactly the two keys `ok` and `reason`.
TEST(ScreenshotAnswer, leavesOutAMissingReason)
{
    EXPECT_EQ(compact(ScreenshotAnswer{true, std::nullopt}.toJson()), QByteArray(R"({"ok":true})"));
    const QJsonObject refusal = ScreenshotAnswer{false, QStringLiteral("not-png")}.toJson();
    EXPECT_EQ(refusal.size(), 2);
    EXPECT_EQ(refusal.value(QLatin1String("ok")), QJsonValue(false));
    EXPECT_EQ(refusal.value(QLatin1String("reason")), QJsonValue(QStringLiteral("not-png")));
    // A refusal that arrives without a reason still decodes, and `fromReason` then reads it as
    // `unknown`.
    const ScreenshotAnswer bare = FrameCodec::decode<ScreenshotAnswer>(R"({"ok":false})");
    EXPECT_EQ(RefusalReasons::fromReason(bare.reason), RefusalReason::unknown);
}
