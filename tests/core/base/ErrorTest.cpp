/*
 * Checks the Error template, which a concrete error class derives from while passing itself and
 * its case enum. A static caseNames table gives each case a text. describe() and what() return the
 * same message, built either from the case name alone or from a text the subclass supplies, and
 * equality takes that message into account. The test also covers the EnumText table lookups textOf
 * and valueOf.
 */
#include "base/Error.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kelvandrum {
namespace {

enum class SampleCase { plain, withStatus };

class SampleError final : public Error<SampleError, SampleCase>
{
public:
    // The texts that caseName() returns for each case.
    static constexpr EnumText<Case> caseNames[] = {{Case::plain, "plain"}, {Case::withStatus, "withStatus"}};
    explicit SampleError(Case c) : Error(c) {}
    // Builds a message such as "withStatus (-3)" from the case name and the status.
    SampleError(Case c, int status) : Error(c, QStringLiteral("%1 (%2)").arg(QLatin1String(caseName(c))).arg(status)) {}
};

enum class Colour { red, green };
constexpr EnumText<Colour> colourTexts[] = {{Colour::red, "red"}, {Colour::green, "green"}};

TEST(Error, CaseNameDescriptionAndWhatAgree)
{
    const SampleError plain(SampleCase::plain);
    EXPECT_STREQ(plain.caseName(), "plain");
    EXPECT_EQ(plain.describe(), QStringLiteral("plain"));
    EXPECT_STREQ(plain.what(), "plain");

    const SampleError withStatus(SampleCase::withStatus, -3);
    EXPECT_EQ(withStatus.kind(), SampleCase::withStatus);
    EXPECT_EQ(withStatus.describe(), QStringLiteral("withStatus (-3)"));
    EXPECT_STREQ(withStatus.what(), "withStatus (-3)");

    // Caught as any exception, it still says what it is.
    try {
        // Thrown by value and caught as std::exception, what() still gives the full message.
        throw withStatus;
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "withStatus (-3)");
    }
}

// Same case with different statuses must differ, so equality covers more than the case.
TEST(Error, EqualityTakesThePayloadIntoAccount)
{
    EXPECT_EQ(SampleError(SampleCase::withStatus, 1), SampleError(SampleCase::withStatus, 1));
    EXPECT_NE(SampleError(SampleCase::withStatus, 1), SampleError(SampleCase::withStatus, 2));
    EXPECT_NE(SampleError(SampleCase::plain), SampleError(SampleCase::withStatus, 1));
}

TEST(EnumText, ReadsBothWaysAndRefusesOtherTexts)
{
    // Each value turns into its text and back again.
    for (const auto &row : colourTexts)
        EXPECT_EQ(valueOf(colourTexts, QString::fromLatin1(textOf(colourTexts, row.value))), row.value);
    // Lookup is exact: other letter case, an empty text and a trailing space all give nullopt.
    EXPECT_EQ(valueOf(colourTexts, u"Red"), std::nullopt);
    EXPECT_EQ(valueOf(colourTexts, u""), std::nullopt);
    EXPECT_EQ(valueOf(colourTexts, u"red "), std::nullopt);
}

} // namespace
} // namespace kelvandrum
