#include "shell/StatusIcon.h"

#include "PanelContrast.h"
#include "RowName.h"
#include "QtPrinters.h"
#include "shell/Theme.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvandrum;

namespace {

// The pixel under a point of the drawing (origin bottom-left, y up, in points) in a 2x frame.
QColor at(const QImage &frame, double x, double y)
{
    return frame.pixelColor(int(std::floor(x * StatusIcon::scale)),
                            int(std::floor((StatusIcon::sideInPoints - y) * StatusIcon::scale)));
}

bool isInk(const QColor &pixel, const QColor &expected)
{
    return pixel.alpha() >= 200 && std::abs(pixel.red() - expected.red()) <= 3
        && std::abs(pixel.green() - expected.green()) <= 3 && std::abs(pixel.blue() - expected.blue()) <= 3;
}

// Points that lie well inside one mark and well away from every other.
struct Probe {
    double x;
    double y;
};
constexpr Probe bottomLeftBracket{2, 5};
constexpr Probe topLeftBracket{3.75, 14};
constexpr Probe topRightBracket{12.5, 11};
constexpr Probe arrowShaft{13.5, 14.5};
constexpr Probe pendingDot{15.5, 2.5};
constexpr Probe checkMark{6.0, 7.3};
constexpr Probe exclamationStroke{7.25, 10.2};
constexpr Probe exclamationDot{7.25, 5.9};
// Inside the arrow head's triangle, between the shaft and the vertical leg: a filled head covers it,
// the strokes of an open head only graze it.
constexpr Probe headInside{14.25, 13.75};

QColor probe(const QImage &frame, Probe where)
{
    return at(frame, where.x, where.y);
}

struct LookCase {
    const char *name;
    IconState state;
    bool topRight;
    bool arrow;
    bool dot;
    bool check;
    bool exclamation;
    bool isTemplate;
    const char *description;
};

class StatusIconLookTest : public ::testing::TestWithParam<LookCase>
{
};

TEST_P(StatusIconLookTest, DrawsTheMarksOfItsState)
{
    const LookCase &row = GetParam();
    const QColor black(Qt::black);
    const QImage frame = StatusIcon::image(row.state, false, std::nullopt);
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.size(), QSize(36, 36));
    EXPECT_EQ(frame.devicePixelRatio(), 2.0);
    EXPECT_EQ(frame.deviceIndependentSize(), QSizeF(18, 18));

    // Without a foreground every look draws its brackets black here: the one-colour looks always,
    // the results because the offscreen palette's text colour is black.
    EXPECT_TRUE(isInk(probe(frame, bottomLeftBracket), black));
    EXPECT_TRUE(isInk(probe(frame, topLeftBracket), black));
    EXPECT_EQ(isInk(probe(frame, topRightBracket), black), row.topRight);
    EXPECT_EQ(probe(frame, topRightBracket).alpha() == 0, !row.topRight);
    EXPECT_EQ(isInk(probe(frame, arrowShaft), black), row.arrow);
    EXPECT_EQ(probe(frame, arrowShaft).alpha() == 0, !row.arrow);
    EXPECT_EQ(isInk(probe(frame, pendingDot), Theme::wait()), row.dot);
    EXPECT_EQ(probe(frame, pendingDot).alpha() == 0, !row.dot);
    EXPECT_EQ(isInk(probe(frame, checkMark), Theme::ok()), row.check);
    EXPECT_EQ(isInk(probe(frame, exclamationStroke), Theme::fail()), row.exclamation);
    EXPECT_EQ(isInk(probe(frame, exclamationDot), Theme::fail()), row.exclamation);
    // The head of a moving or plain arrow is an open corner, never filled.
    EXPECT_LE(probe(frame, headInside).alpha(), 10);

    EXPECT_EQ(StatusIcon::isTemplate(row.state), row.isTemplate);
    EXPECT_EQ(frame.text(QString::fromLatin1(StatusIcon::descriptionKey)), QString::fromUtf8(row.description));
    EXPECT_EQ(StatusIcon::accessibilityText(row.state), QString::fromUtf8(row.description));
}

TEST_P(StatusIconLookTest, DrawsFramesAndArrowInTheGivenForegroundAndMarksInTheirColours)
{
    const LookCase &row = GetParam();
    const QColor foreground(40, 120, 250);
    const QImage frame = StatusIcon::image(row.state, false, foreground);
    EXPECT_TRUE(isInk(probe(frame, bottomLeftBracket), foreground));
    EXPECT_EQ(isInk(probe(frame, topRightBracket), foreground), row.topRight);
    EXPECT_EQ(isInk(probe(frame, arrowShaft), foreground), row.arrow);
    EXPECT_EQ(isInk(probe(frame, pendingDot), Theme::wait()), row.dot);
    EXPECT_EQ(isInk(probe(frame, checkMark), Theme::ok()), row.check);
    EXPECT_EQ(isInk(probe(frame, exclamationDot), Theme::fail()), row.exclamation);
}

// With the contrasting halo, each look stands out from a dark panel and from a light one, whatever
// the colour of its marks: a good part of the glyph's own pixels (brackets and marks cover about
// 150 of the 1296) differ from the panel by a contrast ratio of 3 or more.
TEST_P(StatusIconLookTest, WithTheHaloReadsOnDarkAndLightPanels)
{
    const QColor panels[] = {QColor(0x20, 0x20, 0x20), QColor(0xf0, 0xf0, 0xf0), QColor(0x3c, 0x3c, 0x3c)};
    for (const QColor &marks : {QColor(Qt::black), QColor(Qt::white), QColor(0x2e, 0x34, 0x36)}) {
        const QImage frame = StatusIcon::image(GetParam().state, false, marks, StatusIcon::Halo::contrasting);
        for (const QColor &panel : panels)
            EXPECT_GE(test::pixelsStandingOut(frame, panel), 100) << "marks " << marks.name().toStdString()
                                                                   << " on " << panel.name().toStdString();
    }
    // The halo is a ring: the marks keep their own colour.
    const QImage frame = StatusIcon::image(GetParam().state, false, QColor(Qt::black), StatusIcon::Halo::contrasting);
    EXPECT_TRUE(isInk(probe(frame, bottomLeftBracket), QColor(Qt::black)));
    EXPECT_EQ(isInk(probe(frame, checkMark), Theme::ok()), GetParam().check);
}

TEST_P(StatusIconLookTest, RoundTripsItsText)
{
    const IconState state = GetParam().state;
    EXPECT_EQ(IconStates::fromRawValue(IconStates::rawValue(state)), state);
}

INSTANTIATE_TEST_SUITE_P(
    States, StatusIconLookTest,
    ::testing::Values(
        LookCase{"idle", IconState::idle, false, true, false, false, false, true, "Kelvandrum"},
        LookCase{"unpaired", IconState::unpaired, false, true, true, false, false, true, "Kelvandrum, not paired"},
        LookCase{"sending", IconState::sending, false, true, false, false, false, true, "Kelvandrum, sending"},
        LookCase{"sent", IconState::sent, true, false, false, true, false, false, "Kelvandrum, sent"},
        LookCase{"failed", IconState::failed, true, false, false, false, true, false, "Kelvandrum, couldn't send"}),
    RowName());

TEST(StatusIconTest, SendingPulsesInEightFramesFromOpaqueDownToTheLowestOpacity)
{
    const QList<QImage> frames = StatusIcon::frames(IconState::sending, false, std::nullopt);
    ASSERT_EQ(frames.size(), 8);
    const double expected[] = {1, 0.9048, 0.675, 0.4452, 0.35, 0.4452, 0.675, 0.9048};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(probe(frames[i], arrowShaft).alpha(), expected[i] * 255, 2) << "frame " << i;
        // The brackets never pulse.
        EXPECT_EQ(probe(frames[i], bottomLeftBracket).alpha(), 255) << "frame " << i;
    }
}

TEST(StatusIconTest, SendingWithReducedMotionIsOneStillFrameWithASolidHead)
{
    const QList<QImage> frames = StatusIcon::frames(IconState::sending, true, std::nullopt);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_TRUE(isInk(probe(frames[0], headInside), QColor(Qt::black)));
    EXPECT_EQ(probe(frames[0], arrowShaft).alpha(), 255);
}

TEST(StatusIconTest, EveryOtherLookIsOneFrameWhateverTheMotionSetting)
{
    for (const IconState state : {IconState::idle, IconState::unpaired, IconState::sent, IconState::failed}) {
        EXPECT_EQ(StatusIcon::frames(state, false, std::nullopt).size(), 1);
        EXPECT_EQ(StatusIcon::frames(state, true, std::nullopt).size(), 1);
        // Reduced motion changes nothing in a still look.
        EXPECT_EQ(StatusIcon::image(state, true, std::nullopt), StatusIcon::image(state, false, std::nullopt));
    }
}

TEST(StatusIconTest, UnknownTextIsNoState)
{
    EXPECT_EQ(IconStates::fromRawValue(QStringLiteral("paused")), std::nullopt);
    EXPECT_EQ(IconStates::fromRawValue(QStringLiteral("Idle")), std::nullopt);
}

} // namespace
