/*
 * Tests the pairing-code helpers: make draws six-digit codes, display splits a six-character code
 * into two groups of three, and read turns typed text back into the code or nullopt. Read is
 * table-driven, each row named for its case.
 */
#include "pairing/PairingCode.h"

#include "QtPrinters.h"
#include "RowName.h"

#include <gtest/gtest.h>

using namespace kelvandrum;

namespace {

TEST(PairingCode, MadeCodesAreSixDigitsAndReadBackUnchanged)
{
    bool sawLeadingZero = false;
    for (int i = 0; i < 2000; ++i) {
        const QString code = PairingCode::make();
        ASSERT_EQ(code.size(), 6) << code.toStdString();
        EXPECT_EQ(PairingCode::read(code), code);
        // The space that display inserts must be one that read removes, so a code typed as shown
        // still reads back.
        EXPECT_EQ(PairingCode::read(PairingCode::display(code)), code);
        sawLeadingZero = sawLeadingZero || code.startsWith(QLatin1Char('0'));
    }
    // One draw in ten starts with a zero: 2,000 draws without one would mean the padding is gone.
    EXPECT_TRUE(sawLeadingZero);
}

TEST(PairingCode, DisplaySplitsSixCharactersOnly)
{
    EXPECT_EQ(PairingCode::display(QStringLiteral("000042")), QStringLiteral("000 042"));
    // Any length other than six is returned untouched, with no space added.
    EXPECT_EQ(PairingCode::display(QStringLiteral("12345")), QStringLiteral("12345"));
    EXPECT_EQ(PairingCode::display(QStringLiteral("1234567")), QStringLiteral("1234567"));
}

// One read case: the name used for the test, the typed text, and the expected code, or nullopt
// when the text must be refused.
struct ReadRow {
    const char *name;
    QString typed;
    std::optional<QString> code;
};

class PairingCodeRead : public ::testing::TestWithParam<ReadRow>
{
};

TEST_P(PairingCodeRead, KeepsOnlySixAsciiDigitsAfterRemovingSpaces)
{
    EXPECT_EQ(PairingCode::read(GetParam().typed), GetParam().code);
}

// Only the ASCII space is dropped: tab, no-break space and hyphen are refused, as are digits from
// other scripts and any count of digits other than six.
INSTANTIATE_TEST_SUITE_P(
    Texts, PairingCodeRead,
    ::testing::Values(ReadRow{"plain", QStringLiteral("123456"), QStringLiteral("123456")},
                      ReadRow{"shownGroups", QStringLiteral("123 456"), QStringLiteral("123456")},
                      ReadRow{"pairsAndEnds", QStringLiteral(" 12 34 56 "), QStringLiteral("123456")},
                      ReadRow{"hyphen", QStringLiteral("123-456"), std::nullopt},
                      ReadRow{"tab", QStringLiteral("123\t456"), std::nullopt},
                      ReadRow{"noBreakSpace", QStringLiteral("123\u00A0456"), std::nullopt},
                      ReadRow{"fiveDigits", QStringLiteral("12345"), std::nullopt},
                      ReadRow{"sevenDigits", QStringLiteral("1234567"), std::nullopt},
                      ReadRow{"empty", QString(), std::nullopt},
                      ReadRow{"fullWidth", QStringLiteral("\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16"), std::nullopt},
                      ReadRow{"arabicIndic", QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666"), std::nullopt}),
    RowName());

} // namespace
