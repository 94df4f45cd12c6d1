/*
 * Checks Theme against a running QGuiApplication: that colours come from 24-bit codes, the point
 * sizes and weights of its fonts, the conversion from points to pixels on the primary screen, and
 * that both digit fonts resolve to the system's fixed-pitch family.
 */
#include "shell/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include <gtest/gtest.h>

using namespace kelvandrum;

TEST(ThemeTest, ColorTakesTheThreeLowBytesAsOpaqueSrgb)
{
    // 0x1F9D8B splits into 31, 157 and 139 for red, green and blue.
    const QColor teal = Theme::color(0x1F9D8B);
    EXPECT_EQ(teal.spec(), QColor::Rgb);
    // The expected ratios are cast to float to match the precision that redF returns.
    EXPECT_DOUBLE_EQ(teal.redF(), float(31 / 255.0));
    EXPECT_DOUBLE_EQ(teal.greenF(), float(157 / 255.0));
    EXPECT_DOUBLE_EQ(teal.blueF(), float(139 / 255.0));
    EXPECT_EQ(teal.alphaF(), 1.0f);
    // The top byte 0xAB is ignored, so it neither sets alpha nor changes the colour.
    EXPECT_EQ(Theme::color(0xAB1F9D8B), teal);
}

TEST(ThemeTest, SignalColoursAreTheirCodesInEveryForm)
{
    EXPECT_EQ(Theme::ok(), Theme::color(Theme::okHex));
    EXPECT_EQ(Theme::wait(), Theme::color(Theme::waitHex));
    EXPECT_EQ(Theme::fail(), Theme::color(Theme::failHex));
    EXPECT_EQ(Theme::okColor(), Theme::ok());
    EXPECT_EQ(Theme::waitColor(), Theme::wait());
    EXPECT_EQ(Theme::failColor(), Theme::fail());
    EXPECT_EQ(Theme::ok().name(), QStringLiteral("#1f9d8b"));
    EXPECT_EQ(Theme::penBlue(), QColor(21, 101, 255));
}

TEST(ThemeTest, FontsHaveTheirSizesAndWeights)
{
    EXPECT_EQ(Theme::bodyFont().pointSizeF(), 13);
    EXPECT_EQ(Theme::bodyFont().weight(), QFont::Normal);
    EXPECT_EQ(Theme::windowTitleFont().pointSizeF(), 15);
    EXPECT_EQ(Theme::windowTitleFont().weight(), QFont::DemiBold);
    EXPECT_EQ(Theme::captionFont().pointSizeF(), 11);
    EXPECT_EQ(Theme::pairingCodeFont().pointSizeF(), 34);
    EXPECT_EQ(Theme::pairingCodeFont().weight(), QFont::Medium);
    EXPECT_EQ(Theme::versionJumpFont().pointSizeF(), 24);
}

// A size in points is as many pixels as the same size of type: a window keeps its proportions
// around its text at any dpi.
TEST(ThemeTest, PointsBecomePixelsAsTheFontsDo)
{
    const double perPoint = Theme::pixelsPerPoint();
    // Type uses 72 points per inch, so a screen at 96 logical dpi gives 96 / 72 = 4/3 pixels per
    // point.
    EXPECT_DOUBLE_EQ(perPoint, QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72);
    // The tolerance of one pixel allows for the rounding of the font's pixel size.
    EXPECT_NEAR(QFontInfo(Theme::bodyFont()).pixelSize(), Theme::bodySize * perPoint, 1);
    EXPECT_EQ(Theme::pixels(Theme::windowWidth), std::lround(Theme::windowWidth * perPoint));
}

// The digits take one concrete family, the one the system's fixed-pitch font resolves to at its
// regular weight, not the generic name the matcher resolves afresh at each weight and start.
TEST(ThemeTest, DigitFontsNameTheSystemsFixedFamily)
{
    const QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    for (const QFont &font : {Theme::pairingCodeFont(), Theme::versionJumpFont()}) {
        EXPECT_EQ(font.families(), QStringList{fixed});
        // The family is checked both as requested and as resolved, so a generic name that happens
        // to resolve correctly would still fail the first check.
        EXPECT_EQ(QFontInfo(font).family(), fixed);
        EXPECT_TRUE(QFontInfo(font).fixedPitch());
    }
}

TEST(ThemeTest, DigitFontsKeepEveryDigitTheSameWidth)
{
    for (const QFont &font : {Theme::pairingCodeFont(), Theme::versionJumpFont()}) {
        const QFontMetricsF metrics(font);
        const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
        // A width of zero would make every following equality check pass trivially.
        EXPECT_GT(zero, 0);
        for (char digit = '1'; digit <= '9'; ++digit)
            EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), zero) << digit;
        // Six ones and six eights must have the same width, which also rules out any kerning
        // differences between digit pairs.
        EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("111111")),
                  metrics.horizontalAdvance(QStringLiteral("888888")));
    }
}
