/*
 * Checks what AppVersion::parse accepts and refuses: one to four dot-separated runs of ASCII
 * digits, up to six digits each. It spreads the pieces into a four-slot parts array padded with
 * zeros and keeps the given text unchanged. A table of rows drives one parameterized parse test,
 * and RowName() is passed to gtest as the instance name generator. Further tests show that
 * equality and hashing ignore the text and trailing zero parts, and that every comparison operator
 * orders versions part by part as numbers.
 */
#include "base/AppVersion.h"
#include "RowName.h"

#include <QSet>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace kelvandrum;

using Parts = std::array<std::int64_t, 4>;

// valid says whether parse must return a value; parts is compared only when it does, so refused
// rows leave it as {}.
struct ParseRow {
    const char *name;
    QString text;
    bool valid;
    Parts parts;
};

class AppVersionParseTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(AppVersionParseTest, parses)
{
    const ParseRow &row = GetParam();
    const std::optional<AppVersion> version = AppVersion::parse(row.text);
    // The input is streamed into the failure message so a failing row shows which text went wrong;
    // stopping here also keeps the parts check from running on a mismatched result.
    ASSERT_EQ(version.has_value(), row.valid) << row.text.toStdString();
    if (version) {
        EXPECT_EQ(version->parts(), row.parts);
        // text() gives back the input as written, so "007.01" keeps its leading zeros while its
        // parts read {7, 1, 0, 0}.
        EXPECT_EQ(version->text(), row.text);
    }
}

// Six digits per piece still parse ("largest") but seven do not ("sevenDigits"). Signs,
// surrounding spaces, letters, empty pieces and digits outside ASCII are all refused, and so is a
// 100000-character run of ones.
INSTANTIATE_TEST_SUITE_P(
    AppVersion, AppVersionParseTest,
    ::testing::Values(
        ParseRow{"onePiece", QStringLiteral("1"), true, {1, 0, 0, 0}},
        ParseRow{"fourPieces", QStringLiteral("1.2.3.4"), true, {1, 2, 3, 4}},
        ParseRow{"zero", QStringLiteral("0"), true, {0, 0, 0, 0}},
        ParseRow{"leadingZeros", QStringLiteral("007.01"), true, {7, 1, 0, 0}},
        ParseRow{"largest", QStringLiteral("999999.999999.999999.999999"), true, {999999, 999999, 999999, 999999}},
        ParseRow{"fivePieces", QStringLiteral("1.2.3.4.5"), false, {}},
        ParseRow{"empty", QString(), false, {}},
        ParseRow{"doubledDot", QStringLiteral("1..2"), false, {}},
        ParseRow{"leadingDot", QStringLiteral(".1"), false, {}},
        ParseRow{"trailingDot", QStringLiteral("1."), false, {}},
        ParseRow{"onlyDot", QStringLiteral("."), false, {}},
        ParseRow{"sevenDigits", QStringLiteral("1234567"), false, {}},
        ParseRow{"plusSign", QStringLiteral("+1"), false, {}},
        ParseRow{"minusSign", QStringLiteral("-1"), false, {}},
        ParseRow{"leadingSpace", QStringLiteral(" 1.0"), false, {}},
        ParseRow{"trailingSpace", QStringLiteral("1.0 "), false, {}},
        ParseRow{"betaSuffix", QStringLiteral("1.0b1"), false, {}},
        ParseRow{"vPrefix", QStringLiteral("v1.0"), false, {}},
        ParseRow{"arabicIndicDigit", QStringLiteral("1.\u0662"), false, {}},
        ParseRow{"fullwidthDigit", QStringLiteral("\uff11"), false, {}},
        ParseRow{"tooLong", QStringLiteral("000001.000002.000003.000004.00000"), false, {}},
        ParseRow{"hugeText", QString(100000, QChar(u'1')), false, {}}),
    RowName());

TEST(AppVersion, trailingZeroPartsMakeNoDifferenceButTextIsKept)
{
    const auto a = AppVersion::parse(QStringLiteral("1.2"));
    const auto b = AppVersion::parse(QStringLiteral("1.2.0.0"));
    const auto c = AppVersion::parse(QStringLiteral("01.02"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
    EXPECT_EQ(qHash(*a), qHash(*b));
    // The seeded qHash overload must agree too, not just the default seed.
    EXPECT_EQ(qHash(*a, 7), qHash(*c, 7));
    EXPECT_EQ(a->text(), QStringLiteral("1.2"));
    EXPECT_EQ(b->text(), QStringLiteral("1.2.0.0"));

    // QSet relies on == and qHash together, so the three equal values collapse into one element.
    QSet<AppVersion> set{*a, *b, *c};
    EXPECT_EQ(set.size(), 1);
}

// lower must parse to a version strictly below higher; both must be valid.
struct OrderRow {
    const char *name;
    QString lower;
    QString higher;
};

class AppVersionOrderTest : public ::testing::TestWithParam<OrderRow> {};

// Every operator is checked from both sides, so a mistake in any one of them shows up.
TEST_P(AppVersionOrderTest, ordersNumerically)
{
    const auto lower = AppVersion::parse(GetParam().lower);
    const auto higher = AppVersion::parse(GetParam().higher);
    ASSERT_TRUE(lower && higher);
    EXPECT_TRUE(*lower < *higher);
    EXPECT_TRUE(*higher > *lower);
    EXPECT_TRUE(*lower <= *higher);
    EXPECT_FALSE(*higher < *lower);
    EXPECT_FALSE(*lower >= *higher);
    EXPECT_NE(*lower, *higher);
}

// "1.2" < "1.10" because 2 < 10 as numbers, although '2' sorts after '1' as text. "1.2" pads to
// {1,2,0,0}, which is below {1,2,0,1}.
INSTANTIATE_TEST_SUITE_P(AppVersion, AppVersionOrderTest,
                         ::testing::Values(OrderRow{"numericNotTextual", QStringLiteral("1.2"), QStringLiteral("1.10")},
                                           OrderRow{"firstPartDecides", QStringLiteral("1.9.9.9"), QStringLiteral("2")},
                                           OrderRow{"lastPart", QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3.5")},
                                           OrderRow{"paddedPart", QStringLiteral("1.2"), QStringLiteral("1.2.0.1")}),
                         RowName());

// The ordering is strict: a version is not below itself but is both <= and >= itself.
TEST(AppVersion, noVersionIsLessThanItself)
{
    const auto v = AppVersion::parse(QStringLiteral("3.1.4"));
    ASSERT_TRUE(v);
    EXPECT_FALSE(*v < *v);
    EXPECT_TRUE(*v <= *v);
    EXPECT_TRUE(*v >= *v);
}
