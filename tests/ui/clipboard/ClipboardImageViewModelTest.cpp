/*
 * Tests the clipboard picture window's model: following the clipboard by polling, drawing strokes
 * on the picture, copying the drawing back, and the helpers that render, encode and decode
 * pictures. Each ClipboardModelTest builds one model over a scripted clipboard (FakeReader),
 * hand-fired ticks (HandTicks) and a test::FakeClipboard that records what Copy writes. A test
 * starts the model, changes what the reader holds, fires ticks as polls and then checks what the
 * model shows. Tables of rows drive the poll traces, Copy formats, Copy failures, canvas
 * conversion, PNG round trips and the decode size cap, and one test walks ClipboardWindowState
 * through opening and closing.
 */
#include "clipboard/ClipboardImageViewModel.h"
#include "clipboard/ClipboardText.h"
#include "clipboard/ClipboardWindowState.h"
#include "clipboard/SystemClipboardImageReader.h"

#include "FakePorts.h"
#include "LogCapture.h"
#include "RowName.h"
#include "TestAsync.h"
#include "TestPng.h"

#include <QColorSpace>
#include <QRandomGenerator>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvandrum;
using kelvandrum::test::spinUntil;

namespace {

// The clipboard as a script: what it holds and how often it changed. Reads answer at once.
class FakeReader final : public ClipboardImageReading
{
public:
    // Starts at 7, and each put adds one, so between polls an equal count means nothing was put.
    int changeCount() const override { return count; }
    // Answers synchronously with whatever put last stored, and counts each read so a test can
    // prove a poll skipped reading.
    void readImage(std::function<void(ClipboardRead)> done) override
    {
        ++reads;
        done(held);
    }
    // The PNG bytes default to empty; passing the bytes the model itself wrote lets a test stage
    // the model's own copy coming back from the clipboard.
    void put(const QImage &image, const QByteArray &png = {})
    {
        held = {image, png};
        ++count;
    }
    // A null image with a new count stands for the clipboard changing to something that is not a
    // picture.
    void putText() { put({}); }

    int count = 7;
    int reads = 0;
    ClipboardRead held;
};

// Ticks are fired by hand.
struct HandTicks {
    std::function<void()> tick;
    bool stopped = false;
    // The returned schedule stores the model's tick, clears stopped and hands back a stopper that
    // sets stopped; the lambdas capture this, so the HandTicks must outlive every model given it.
    ClipboardImageViewModel::Schedule schedule()
    {
        return [this](std::function<void()> t) {
            tick = std::move(t);
            stopped = false;
            return [this] { stopped = true; };
        };
    }
};

// For Indexed8 the table puts fill at index 0, and filling with index 0 paints every pixel with
// it; the other formats take the colour directly.
QImage picture(QColor fill, int width = 40, int height = 30, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    if (format == QImage::Format_Indexed8) {
        image.setColorTable({fill.rgb(), qRgb(0, 0, 0)});
        image.fill(0);
    } else {
        image.fill(fill);
    }
    return image;
}

class ClipboardModelTest : public ::testing::Test
{
protected:
    // The clipboard already holds pictureA when the model starts, with the count moved from 7 to
    // 8.
    void SetUp() override { reader.put(pictureA); }
    // ASSERT_TRUE here ends only this helper on failure, not the calling test.
    void startModel()
    {
        model.start();
        ASSERT_TRUE(model.isPolling());
    }
    // Calls ticks.tick, which stays an empty std::function until the model has scheduled one, so
    // calling it before startModel throws std::bad_function_call.
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            ticks.tick();
    }
    // A drag from a to b with the current tool.
    void drag(QPointF a, QPointF b, double width = 0.05)
    {
        model.draw(a, width);
        model.draw(b, width);
        model.endStroke();
    }
    // Waits for the global thread pool to finish any background work and then delivers the events
    // it queued, so later checks see a Copy's final outcome.
    static void settle()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    const QImage pictureA = picture(Qt::white);
    const QImage pictureB = picture(Qt::darkCyan);
    FakeReader reader;
    HandTicks ticks;
    test::FakeClipboard clipboard;
    // Declared after reader, ticks and clipboard, so those are built before the model that refers
    // to them and destroyed after it.
    ClipboardImageViewModel model{reader, ticks.schedule(), &clipboard};
};

// One letter per step: 't' the clipboard changes to text, 'b' to another picture, '.' a poll.
// After each poll the trace notes what the window shows: 'A' the first picture, 'B' the other,
// '-' nothing.
struct PollRow {
    const char *name;
    const char *script;
    const char *trace;
};

class ClipboardPollTest : public ClipboardModelTest, public ::testing::WithParamInterface<PollRow> {};

TEST_P(ClipboardPollTest, followsTheClipboard)
{
    startModel();
    QString trace;
    for (const char step : std::string(GetParam().script)) {
        if (step == 't')
            reader.putText();
        else if (step == 'b')
            reader.put(pictureB);
        else {
            tick();
            // One character per poll: '-' for a null image, 'A' if it equals pictureA, anything
            // else 'B'.
            trace += model.image().isNull() ? u'-' : model.image() == pictureA ? u'A' : u'B';
        }
    }
    EXPECT_EQ(trace, QString::fromLatin1(GetParam().trace));
}

// Worked row: "t......t...b." gives five 'A's from the countdown, a '-' on the sixth poll, three
// more '-' because text arriving while nothing is shown changes nothing, then 'B' once a picture
// arrives.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, ClipboardPollTest,
    ::testing::Values(
        PollRow{"unchangedKeepsThePicture", "....", "AAAA"},
        PollRow{"newPictureAtTheNextPoll", ".b.", "AB"},
        // The poll that sees the change, four unchanged ones, and the fifth blanks.
        PollRow{"blankOnTheFifthUnchangedPoll", "t......", "AAAAA-"},
        // Another change to text in between does not start the countdown again.
        PollRow{"anotherTextChangeGoesOn", "t...t....", "AAAAAA-"},
        PollRow{"aPictureEndsTheCountdown", "t..b......", "AABBBBBB"},
        PollRow{"textWhileNothingShownDoesNothing", "t......t...b.", "AAAAA----B"}),
    RowName());

// The picture is read when start is called, before any tick; stop calls the stopper the schedule
// returned.
TEST_F(ClipboardModelTest, showsThePictureAtStartNotOnePollLater)
{
    startModel();
    EXPECT_EQ(model.image(), pictureA);
    model.stop();
    EXPECT_TRUE(ticks.stopped);
    EXPECT_FALSE(model.isPolling());
}

// Two strokes exist; eight ticks read nothing even though pictureB was put. The first undo leaves
// one stroke, so polling stays frozen, and only once the second undo empties the strokes does the
// next tick read pictureB.
TEST_F(ClipboardModelTest, strokesFreezePollingUntilTheLastIsUndone)
{
    startModel();
    drag({0.1, 0.1}, {0.5, 0.5});
    drag({0.2, 0.2}, {0.6, 0.6});
    reader.put(pictureB);
    const int readsBefore = reader.reads;
    tick(8);
    EXPECT_EQ(model.image(), pictureA);
    EXPECT_EQ(reader.reads, readsBefore) << "the clipboard is not even read while strokes exist";
    model.undo();
    tick();
    EXPECT_EQ(model.image(), pictureA);
    model.undo();
    tick();
    EXPECT_EQ(model.image(), pictureB) << "the change made meanwhile is picked up after the last undo";
}

// The square begins at (0.2, 0.3); later points replace its second one even after the tool and
// colour change mid-stroke, and the last point (1.7, -0.5) is clamped to (1.0, 0.0). It keeps red,
// the colour in force when it began.
TEST_F(ClipboardModelTest, shapesKeepTwoPointsAndPointsStayOnThePicture)
{
    startModel();
    model.setTool(ClipboardTool::square);
    model.draw({0.2, 0.3}, 0.01);
    model.draw({0.4, 0.4}, 0.01);
    model.setTool(ClipboardTool::pen);
    model.setColor(ClipboardColor::blue);
    model.draw({0.6, 0.7}, 0.01);
    model.draw({1.7, -0.5}, 0.01);
    model.endStroke();
    ASSERT_EQ(model.strokes().size(), 1);
    const ClipboardStroke &square = model.strokes().first();
    EXPECT_EQ(square.points, (QList<QPointF>{{0.2, 0.3}, {1.0, 0.0}}));
    EXPECT_EQ(square.tool, ClipboardTool::square) << "a tool change during a stroke does not change it";
    EXPECT_EQ(square.color, ClipboardColor::red);

    // endStroke closes the drag, so the next draw opens a stroke with one point; two more pen
    // points bring it to three.
    drag({0.1, 0.1}, {0.2, 0.2});
    model.draw({0.3, 0.3}, 0.01);
    EXPECT_EQ(model.strokes().last().points.size(), 1) << "a new drag starts a new stroke";
    model.draw({0.4, 0.3}, 0.01);
    model.draw({0.5, 0.3}, 0.01);
    EXPECT_EQ(model.strokes().last().points.size(), 3) << "the pen keeps every point";
}

// With text on the clipboard at start the image is null, and draw adds no stroke.
TEST_F(ClipboardModelTest, drawingNeedsAPicture)
{
    reader.putText();
    startModel();
    drag({0.1, 0.1}, {0.5, 0.5});
    EXPECT_TRUE(model.strokes().isEmpty());
}

// Copy's picture read back from what went to the clipboard.
struct CopyRow {
    const char *name;
    QImage::Format format;
};

class ClipboardCopyTest : public ClipboardModelTest, public ::testing::WithParamInterface<CopyRow> {};

TEST_P(ClipboardCopyTest, burnsTheStrokesInAtThePicturesSize)
{
    // A 64 by 48 picture in the row's format with a set resolution, to check that Copy keeps its
    // size and dots per metre.
    QImage source = picture(QColor(200, 200, 200), 64, 48, GetParam().format);
    source.setDotsPerMeterX(5669);
    source.setDotsPerMeterY(5669);
    reader.put(source);
    startModel();
    // A horizontal line across the middle, 4 pixels thick.
    drag({0.1, 0.5}, {0.9, 0.5}, 4.0 / 64);
    model.copyDrawing();
    ASSERT_TRUE(spinUntil([&] { return model.copied(); }));
    ASSERT_EQ(clipboard.screenshots.size(), 1);
    const QImage copy = QImage::fromData(clipboard.screenshots.first(), "png");
    EXPECT_EQ(copy.size(), QSize(64, 48));
    EXPECT_EQ(copy.dotsPerMeterX(), 5669);
    EXPECT_EQ(copy.dotsPerMeterY(), 5669);
    for (const int x : {16, 32, 48})
        EXPECT_EQ(copy.pixelColor(x, 24).rgb(), ClipboardColors::color(ClipboardColor::red).rgb()) << "at x " << x;
    // Not mirrored: nothing at the same place from the other edge, and the old pixels elsewhere.
    EXPECT_EQ(copy.pixelColor(32, 5).rgb(), source.pixelColor(32, 5).rgb());
    EXPECT_EQ(copy.pixelColor(2, 24).rgb(), source.pixelColor(2, 24).rgb());
    // After a successful Copy the strokes are gone and the model's image, still 64 by 48, carries
    // them burned in.
    EXPECT_TRUE(model.strokes().isEmpty());
    EXPECT_EQ(model.image().size(), QSize(64, 48));

    // The write lands on the clipboard later, as the system clipboard does it: our own, not new.
    reader.put(copy, clipboard.screenshots.first());
    tick(8);
    EXPECT_TRUE(model.copied()) << "\"Copied\" stays";
    EXPECT_EQ(model.image().pixelColor(32, 24).rgb(), ClipboardColors::color(ClipboardColor::red).rgb());
    reader.put(pictureB);
    tick();
    EXPECT_EQ(model.image(), pictureB);
    EXPECT_FALSE(model.copied());
}

INSTANTIATE_TEST_SUITE_P(Clipboard, ClipboardCopyTest,
                         ::testing::Values(CopyRow{"colour", QImage::Format_RGB32},
                                           CopyRow{"greyscale", QImage::Format_Grayscale8},
                                           CopyRow{"palette", QImage::Format_Indexed8}),
                         RowName());

// A Copy that fails says so and keeps the strokes for another try; the next edit clears the failure.
struct CopyFailRow {
    const char *name;
    // The picture's width: libpng writes no row wider than a million pixels.
    int width;
    // When true the fake clipboard turns the write down, so the encode succeeds but Copy still
    // fails.
    bool clipboardRefuses;
};

class ClipboardCopyFailTest : public ClipboardModelTest, public ::testing::WithParamInterface<CopyFailRow> {};

// A picture too wide to encode, or a clipboard that refuses, must end copying with copyFailed set,
// nothing written, the one stroke kept and a line logged under "app".
TEST_P(ClipboardCopyFailTest, isShownAndLoggedAndKeepsTheStrokes)
{
    const CopyFailRow &row = GetParam();
    reader.put(picture(Qt::white, row.width, 2));
    clipboard.refuses = row.clipboardRefuses;
    startModel();
    ASSERT_EQ(model.image().width(), row.width);
    test::LogCapture log;
    drag({0.1, 0.5}, {0.9, 0.5});
    model.copyDrawing();
    ASSERT_TRUE(spinUntil([&] { return !model.isCopying(); }));
    EXPECT_TRUE(model.copyFailed());
    EXPECT_FALSE(model.copied());
    EXPECT_TRUE(clipboard.screenshots.isEmpty());
    EXPECT_EQ(model.strokes().size(), 1);
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("app"), QStringLiteral("clipboard window: could not copy the drawing")));

    // Any new edit clears the failure flag.
    drag({0.2, 0.2}, {0.8, 0.8});
    EXPECT_FALSE(model.copyFailed());
}

INSTANTIATE_TEST_SUITE_P(Failures, ClipboardCopyFailTest,
                         ::testing::Values(CopyFailRow{"pictureCannotBeEncoded", 1'000'001, false},
                                           CopyFailRow{"clipboardRefuses", 64, true}),
                         RowName());

// stop comes before the background Copy finishes; after settle nothing reached the clipboard, the
// stroke remains and "Copied" is not set.
TEST_F(ClipboardModelTest, copyPendingAtCloseTouchesNothing)
{
    startModel();
    drag({0.1, 0.5}, {0.9, 0.5});
    model.copyDrawing();
    model.stop();
    settle();
    EXPECT_TRUE(clipboard.screenshots.isEmpty());
    EXPECT_EQ(model.strokes().size(), 1);
    EXPECT_FALSE(model.copied());
}

// Copy with no strokes writes nothing, and a model built with a null clipboard never enters
// copying even with a stroke; the second model's start replaces the tick stored in ticks.
TEST_F(ClipboardModelTest, copyWithoutStrokesOrClipboardDoesNothing)
{
    startModel();
    model.copyDrawing();
    ClipboardImageViewModel noClipboard{reader, ticks.schedule(), nullptr};
    noClipboard.start();
    noClipboard.draw({0.1, 0.1}, 0.1);
    noClipboard.copyDrawing();
    settle();
    EXPECT_TRUE(clipboard.screenshots.isEmpty());
    EXPECT_FALSE(noClipboard.isCopying());
}

// A pen stroke of one point with width 0.3 on a 20 by 20 canvas must paint the centre pixel black
// and leave a corner white.
TEST(ClipboardStroke, singlePointPenStrokeIsADot)
{
    QImage canvas = picture(Qt::white, 20, 20);
    const QImage drawn = ClipboardDrawing::render(canvas, {ClipboardStroke{{{0.5, 0.5}}, 0.3, ClipboardTool::pen,
                                                                           ClipboardColor::black}});
    EXPECT_EQ(drawn.pixelColor(10, 10).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(drawn.pixelColor(1, 1).rgb(), QColor(Qt::white).rgb());
}

// The canvas the strokes are painted on is made in a mapping of its own, a band of rows at a time:
// without strokes it holds what Qt's own conversion gives, pixel for pixel, with what that keeps.
struct CanvasRow {
    const char *name;
    QImage::Format format;
    int width;
    int height;
};

class ClipboardCanvasTest : public ::testing::TestWithParam<CanvasRow>
{
};

// Random ARGB pixels from a fixed seed, converted into the row's format, so the source holds only
// what that format can store.
TEST_P(ClipboardCanvasTest, holdsWhatQtsConversionGives)
{
    const CanvasRow &row = GetParam();
    QImage colours(row.width, row.height, QImage::Format_ARGB32);
    QRandomGenerator random(5);
    for (int y = 0; y < colours.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(colours.scanLine(y));
        for (int x = 0; x < colours.width(); ++x)
            line[x] = random.generate();
    }
    QImage source = colours.convertToFormat(row.format);
    source.setDotsPerMeterX(5905);
    source.setDotsPerMeterY(3937);
    source.setOffset(QPoint(3, -7));
    source.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    source.setText(QStringLiteral("Title"), QStringLiteral("shot"));

    const QImage canvas = ClipboardDrawing::render(source, {});
    // The expected result is Qt's own conversion of the same source to premultiplied ARGB32.
    const QImage expected = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(canvas.format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(canvas.size(), expected.size());
    for (int y = 0; y < canvas.height(); ++y) {
        // Only width times 4 bytes are compared per row, because a scanline may be longer than its
        // pixels.
        ASSERT_EQ(std::memcmp(canvas.constScanLine(y), expected.constScanLine(y), std::size_t(canvas.width()) * 4), 0)
            << "row " << y;
    }
    // Resolution, offset, colour space and text must carry over from the source to the canvas.
    EXPECT_EQ(canvas.dotsPerMeterX(), 5905);
    EXPECT_EQ(canvas.dotsPerMeterY(), 3937);
    EXPECT_EQ(canvas.offset(), QPoint(3, -7));
    EXPECT_EQ(canvas.colorSpace(), source.colorSpace());
    EXPECT_EQ(canvas.text(QStringLiteral("Title")), QStringLiteral("shot"));
}

// The 1023 by 700 picture spans many bands, Mono at width 99 leaves the last byte of each row
// partly used, and 3 by 90001 stresses height over width.
INSTANTIATE_TEST_SUITE_P(Formats, ClipboardCanvasTest,
                         ::testing::Values(CanvasRow{"rgb32ManyBands", QImage::Format_RGB32, 1023, 700},
                                           CanvasRow{"argb32", QImage::Format_ARGB32, 97, 61},
                                           CanvasRow{"greyscale", QImage::Format_Grayscale8, 97, 61},
                                           CanvasRow{"palette", QImage::Format_Indexed8, 97, 61},
                                           CanvasRow{"monoOddWidth", QImage::Format_Mono, 99, 61},
                                           CanvasRow{"rgba64", QImage::Format_RGBA64, 97, 61},
                                           CanvasRow{"rgb888TallAndNarrow", QImage::Format_RGB888, 3, 90001}),
                         RowName());

// The copy's PNG read back: every pixel, its see-through parts and its dots per metre as drawn.
struct EncodeRow {
    const char *name;
    QImage::Format format;
    int alpha; // of the lower half; the upper half is opaque
};

class ClipboardEncodeTest : public ::testing::TestWithParam<EncodeRow>
{
};

// Seed 3; rows 0 to 29 of 61 are opaque and the lower rows take the row's alpha.
TEST_P(ClipboardEncodeTest, readsBackPixelForPixel)
{
    QImage drawn(97, 61, QImage::Format_ARGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            drawn.setPixel(x, y, qRgba(random.bounded(256), random.bounded(256), random.bounded(256),
                                       y < drawn.height() / 2 ? 255 : GetParam().alpha));
    drawn.setDotsPerMeterX(5669);
    drawn.setDotsPerMeterY(3780);
    const QImage canvas = drawn.convertToFormat(GetParam().format);
    const QImage back = QImage::fromData(ClipboardDrawing::encode(canvas), "png");
    ASSERT_FALSE(back.isNull());
    // The PNG must carry an alpha channel exactly when the lower half is not opaque.
    EXPECT_EQ(back.hasAlphaChannel(), GetParam().alpha < 255);
    EXPECT_EQ(back.dotsPerMeterX(), 5669);
    EXPECT_EQ(back.dotsPerMeterY(), 3780);
    // Both sides are brought to straight ARGB32 so that pixels stored premultiplied compare with
    // the straight pixels read back.
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), canvas.convertToFormat(QImage::Format_ARGB32));
}

INSTANTIATE_TEST_SUITE_P(Pictures, ClipboardEncodeTest,
                         ::testing::Values(EncodeRow{"opaque", QImage::Format_RGB32, 255},
                                           EncodeRow{"drawnOnOpaque", QImage::Format_ARGB32_Premultiplied, 255},
                                           EncodeRow{"drawnOnSeeThrough", QImage::Format_ARGB32_Premultiplied, 128},
                                           EncodeRow{"straightSeeThrough", QImage::Format_ARGB32, 0},
                                           EncodeRow{"greyscale", QImage::Format_Grayscale8, 255}),
                         RowName());

TEST(ClipboardWindowState, toggleMakesStartsAndDropsTheModel)
{
    FakeReader reader;
    reader.put(picture(Qt::white));
    HandTicks ticks;
    int made = 0;
    // The factory counts each model it makes, and each model shares the one reader and ticks.
    ClipboardWindowState state([&] {
        ++made;
        return std::make_unique<ClipboardImageViewModel>(reader, ticks.schedule(), nullptr);
    });
    // Opening makes a model and starts it, so it is already polling.
    const auto opened = state.toggle();
    ASSERT_EQ(opened.kind, ClipboardWindowState::Step::open);
    EXPECT_TRUE(opened.model->isPolling());
    EXPECT_TRUE(state.isOpen());
    // Closing by toggle stops the model's polling through its stopper.
    EXPECT_EQ(state.toggle().kind, ClipboardWindowState::Step::close);
    EXPECT_TRUE(ticks.stopped);
    EXPECT_FALSE(state.isOpen());
    state.windowClosed(); // after a toggle that closed: nothing
    state.toggle();
    // Two opens, two models: the first was made at the first toggle and the second at the third.
    EXPECT_EQ(made, 2) << "every opening starts from a fresh model";
    state.windowClosed();
    EXPECT_FALSE(state.isOpen());
}

// Pictures from other programs: decoded with a cap on their size.
struct DecodeRow {
    const char *name;
    QByteArray bytes;
    bool isPicture;
};

class ClipboardDecodeTest : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(ClipboardDecodeTest, decodesWithinTheCap)
{
    // The cap is 1000 * 1000 pixels: 1000 by 1000 sits exactly on it and passes, 1001 by 1000 is
    // 1,001,000 and fails, a header announcing 60000 by 60000 fails, and bytes that are not a PNG
    // give a null image.
    const QImage image = SystemClipboardImageReader::decode(GetParam().bytes, "png", 1000 * 1000);
    EXPECT_EQ(!image.isNull(), GetParam().isPicture);
}

INSTANTIATE_TEST_SUITE_P(
    Clipboard, ClipboardDecodeTest,
    ::testing::Values(DecodeRow{"ordinary", test::makePng(30, 20), true},
                      DecodeRow{"atTheCap", test::blankPng(1000, 1000), true},
                      DecodeRow{"overTheCap", test::blankPng(1001, 1000), false},
                      DecodeRow{"lyingHeader", test::announcingPng(60000, 60000), false},
                      DecodeRow{"notAPicture", QByteArray("hello"), false}),
    RowName());

} // namespace
