/*
 * Tests a capturer that wraps an inner screen capturer and gives focus back to the application a
 * person was using. The two fakes play the desktop: `FakeFocus` holds who is in front and pushes
 * each activation to every watch, and `FakeCapturer` can move the front while "the tool is open".
 * The fixture reads time from `now`, so tests move the clock by assigning it. Order matters in
 * each test: `noteIconClicked` is called before `capture`, and the front is set before each of
 * them, because the capturer reads it at those moments. Results are checked through `givenBack`
 * and the "capture" log lines.
 */
#include "shell/FocusKeepingCapturer.h"

#include "LogCapture.h"
#include "RowName.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

#include <map>

using namespace kelvandrum;
using kelvandrum::test::await;
using kelvandrum::test::LogCapture;

namespace {

// The third field separates the two kinds these tests use: true for regular applications (Editor,
// Browser) and false for menu-bar tools (Clip Tool, Other Tool) and for this app itself.
const FrontApp editor{100, QStringLiteral("Editor"), true};
const FrontApp browser{200, QStringLiteral("Browser"), true};
const FrontApp clipTool{300, QStringLiteral("Clip Tool"), false};
const FrontApp otherTool{400, QStringLiteral("Other Tool"), false};
// Its process ID, 42, is the one `make` passes as this app's own, so activating `self` stands for
// this app coming to the front.
const FrontApp self{42, QStringLiteral("Kelvandrum"), false};

// The focus port as a person at the desktop would move it: who is in front, and each activation
// reported to every watch.
class FakeFocus final : public FocusKeeping
{
public:
    // Empty means nothing is in front; `activate` also sets it.
    std::optional<FrontApp> front;
    // Every app the capturer gave focus back to, in call order, duplicates included.
    QList<FrontApp> givenBack;
    // Keyed by an ever-growing ID, so stopping one watch never removes another.
    std::map<int, ActivationHandler> watches;
    int nextID = 0;

    std::optional<FrontApp> frontmost() override { return front; }
    void giveFocusBack(const FrontApp &app) override { givenBack.append(app); }
    StopFunction observeActivations(ActivationHandler handler) override
    {
        const int id = nextID++;
        watches.emplace(id, std::move(handler));
        // The stop function captures `this`, so it must not outlive the fake; the fixture declares
        // `focus` before any capturer a test makes.
        return [this, id] { watches.erase(id); };
    }
    void activate(const FrontApp &app)
    {
        front = app;
        // Handlers run on a copy, so a handler that stops its own watch while running leaves the
        // loop's map intact.
        const auto copy = watches;
        for (const auto &[id, handler] : copy)
            handler(app);
    }
};

// The inner capturer: runs `during` while "the tool is open", then gives `result`.
class FakeCapturer final : public ScreenCapturing
{
public:
    // By default a screenshot, which every test expecting "png" compares against.
    CaptureResult result = CaptureResult(CaptureResults::Screenshot{"png"});
    // Runs inside `capture`, before the result is returned, so activations it makes happen while
    // the capture is in progress.
    std::function<void()> during;
    int calls = 0;
    QCoro::Task<CaptureResult> capture() override
    {
        ++calls;
        if (during)
            during();
        co_return result;
    }
};

class FocusKeepingCapturerTest : public ::testing::Test
{
protected:
    FocusKeepingCapturer make()
    {
        // The clock reads `now` on every call, so a later assignment to `now` is seen by a
        // capturer that already exists.
        return FocusKeepingCapturer(inner, focus, self.processID, [this] { return now; });
    }
    QStringList lines() const { return log.messages("capture"); }

    double now = 1000.0;
    FakeFocus focus;
    FakeCapturer inner;
    LogCapture log;
};

} // namespace

TEST_F(FocusKeepingCapturerTest, aNotedRegularAppIsActivatedAgainOnlyWhenItLostTheFront)
{
    focus.front = editor;
    auto capturer = make();
    capturer.noteIconClicked();
    EXPECT_TRUE(log.contains("capture", "capture focus: noted Editor at the click on the icon"));

    // Browser takes the front during the capture, so Editor has lost it by the end and is given
    // focus back once.
    inner.during = [this] { focus.activate(browser); };
    EXPECT_EQ(await(capturer.capture()), CaptureResult(CaptureResults::Screenshot{"png"}));
    EXPECT_EQ(focus.givenBack, QList<FrontApp>{editor});
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Editor, the front app at the click on the icon"));
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Editor, restored: yes"));
    // A regular target needs no watch: only the history's own watch runs.
    EXPECT_EQ(focus.watches.size(), 1u);

    // Still in front at the end: nothing is activated.
    focus.givenBack.clear();
    focus.front = editor;
    inner.during = nullptr;
    // A new note is taken because the earlier one was used up by the first capture.
    capturer.noteIconClicked();
    await(capturer.capture());
    EXPECT_TRUE(focus.givenBack.isEmpty());
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Editor, restored: no"));
}

TEST_F(FocusKeepingCapturerTest, aClickWithThisAppOrNothingInFrontClearsTheNote)
{
    focus.front = editor;
    auto capturer = make();
    capturer.noteIconClicked();
    // Both cases run against the same capturer: this app in front, then nothing in front. Each
    // click replaces the earlier note of Editor.
    for (const std::optional<FrontApp> &front : {std::optional<FrontApp>(self), std::optional<FrontApp>()}) {
        log.clear();
        focus.front = front;
        capturer.noteIconClicked();
        EXPECT_TRUE(log.contains("capture", "capture focus: noted nothing at the click on the icon"));
    }
    // The earlier note of Editor is gone: with nothing in front there is nothing to remember.
    await(capturer.capture());
    // The front is still empty when the capture starts, so there is no fallback to remember
    // either.
    EXPECT_TRUE(log.contains("capture", "capture focus: nothing remembered, nothing restored"));
    EXPECT_TRUE(focus.givenBack.isEmpty());
}

struct NoteAgeRow {
    const char *name;
    double age;
    bool counts;
};

class FocusNoteAgeTest : public FocusKeepingCapturerTest, public ::testing::WithParamInterface<NoteAgeRow>
{
};

TEST_P(FocusNoteAgeTest, aNoteServesOneCaptureWithinThirtySeconds)
{
    focus.front = editor;
    auto capturer = make();
    capturer.noteIconClicked();
    // Browser is in front when the capture starts, which makes the fallback observable as
    // "remembered Browser".
    focus.front = browser;
    now += GetParam().age;
    await(capturer.capture());
    if (GetParam().counts) {
        EXPECT_TRUE(log.contains("capture", "capture focus: remembered Editor, the front app at the click on the icon"));
        EXPECT_EQ(focus.givenBack, QList<FrontApp>{editor});
    } else {
        EXPECT_TRUE(log.contains("capture", "capture focus: remembered Browser, the front app when the capture started"));
        EXPECT_TRUE(focus.givenBack.isEmpty());
    }
    // The note was used up (or dropped): the next capture goes by the front app.
    log.clear();
    // A second capture with no new click shows the note is gone whichever row ran.
    focus.front = browser;
    await(capturer.capture());
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Browser, the front app when the capture started"));
}

INSTANTIATE_TEST_SUITE_P(FocusKeepingCapturer, FocusNoteAgeTest,
                         ::testing::Values(NoteAgeRow{"fresh", 0.0, true}, NoteAgeRow{"exactlyThirty", 30.0, true},
                                           NoteAgeRow{"thirtyOne", 31.0, false}),
                         RowName());

TEST_F(FocusKeepingCapturerTest, aMenuBarTargetGetsThreeEarlyGiveBacksAtMost)
{
    focus.front = clipTool;
    auto capturer = make();
    capturer.noteIconClicked();
    // A regular application is in front when the capture starts: the first early give-back.
    focus.front = editor;
    inner.during = [this] {
        // None of these counts: this app, the target itself, another menu-bar app.
        focus.activate(self);
        focus.activate(clipTool);
        focus.activate(otherTool);
        // Only the give-back for Editor at the start has happened: the three activations above
        // changed nothing.
        EXPECT_EQ(focus.givenBack, QList<FrontApp>{clipTool});
        // Regular apps coming to the front: two more give-backs, then the budget is spent.
        focus.activate(browser);
        focus.activate(editor);
        // This third regular activation would be the fourth early give-back, so it is ignored.
        focus.activate(browser);
    };
    await(capturer.capture());
    // Three early ones, then the final one (the front is Browser, not the target).
    EXPECT_EQ(focus.givenBack, (QList<FrontApp>{clipTool, clipTool, clipTool, clipTool}));
    const QStringList all = lines();
    EXPECT_EQ(all.filter(QStringLiteral("capture focus: gave focus back early to Clip Tool after ")).size(), 3);
    EXPECT_TRUE(log.contains("capture", "capture focus: gave focus back early to Clip Tool after Editor came to the front"));
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Clip Tool, the front app at the click on the icon"));
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Clip Tool, restored: yes"));
    // The early line of the start comes before the remembered line.
    EXPECT_LT(all.indexOf(QStringLiteral("capture focus: gave focus back early to Clip Tool after Editor came to the front")),
              all.indexOf(QStringLiteral("capture focus: remembered Clip Tool, the front app at the click on the icon")));
    // The capture's watch ended with the capture.
    EXPECT_EQ(focus.watches.size(), 1u);
}

struct JumpRow {
    const char *name;
    double after;
    bool menuBarAppRemembered;
};

class FocusJumpTest : public FocusKeepingCapturerTest, public ::testing::WithParamInterface<JumpRow>
{
};

TEST_P(FocusJumpTest, aRegularAppThatJustJumpedOverAMenuBarAppIsNotTheTarget)
{
    // Editor comes to the front at 0 (times chosen so the differences are exact in binary).
    focus.front = browser;
    auto capturer = make();
    now = -5;
    focus.activate(clipTool);
    now = 0;
    focus.activate(editor);
    now = GetParam().after;

    // At the click on the icon.
    capturer.noteIconClicked();
    const QString noted = GetParam().menuBarAppRemembered ? clipTool.name : editor.name;
    EXPECT_TRUE(log.contains("capture", QStringLiteral("capture focus: noted %1 at the click on the icon").arg(noted)));

    // At the start of a capture without a click.
    auto fresh = make();
    now = -5;
    focus.activate(clipTool);
    now = 0;
    focus.activate(editor);
    now = GetParam().after;
    log.clear();
    focus.givenBack.clear();
    // No click is noted, so the choice is made from the history when the capture starts.
    await(fresh.capture());
    if (GetParam().menuBarAppRemembered) {
        EXPECT_TRUE(log.contains("capture", "capture focus: remembered Clip Tool instead of Editor, a regular app that came "
                                            "to the front just before the capture over this menu bar app"));
        EXPECT_TRUE(log.contains("capture", "capture focus: gave focus back early to Clip Tool after Editor came to the front"));
        // Because Clip Tool is the target and Editor is in front at the start, the first give-back
        // is the early one.
        EXPECT_EQ(focus.givenBack.value(0), clipTool);
    } else {
        EXPECT_TRUE(log.contains("capture", "capture focus: remembered Editor, the front app when the capture started"));
        EXPECT_TRUE(focus.givenBack.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(FocusKeepingCapturer, FocusJumpTest,
                         ::testing::Values(JumpRow{"justBefore", 0.79, true}, JumpRow{"atTheLimit", 0.8, false}),
                         RowName());

TEST_F(FocusKeepingCapturerTest, onlyThisAppAsThePreviousOneIsNeverComeBackTo)
{
    focus.front = browser;
    auto capturer = make();
    focus.activate(self);
    focus.activate(editor);
    capturer.noteIconClicked();
    EXPECT_TRUE(log.contains("capture", "capture focus: noted Editor at the click on the icon"));
}

TEST_F(FocusKeepingCapturerTest, aBusyCapturerSkipsTheGiveBack)
{
    focus.front = editor;
    auto capturer = make();
    capturer.noteIconClicked();
    focus.front = browser;
    inner.result = CaptureResult(CaptureResults::Busy{});
    // The busy result is still passed on unchanged.
    EXPECT_EQ(await(capturer.capture()), CaptureResult(CaptureResults::Busy{}));
    EXPECT_TRUE(log.contains("capture", "capture focus: nothing remembered, nothing restored"));
    EXPECT_TRUE(focus.givenBack.isEmpty());
}

struct OutcomeRow {
    const char *name;
    CaptureResult result;
};

class FocusOutcomeTest : public FocusKeepingCapturerTest, public ::testing::WithParamInterface<OutcomeRow>
{
};

TEST_P(FocusOutcomeTest, everyOutcomeButBusyIsPassedOnAndGivesTheFocusBack)
{
    focus.front = editor;
    auto capturer = make();
    inner.result = GetParam().result;
    inner.during = [this] { focus.activate(browser); };
    EXPECT_EQ(await(capturer.capture()), GetParam().result);
    EXPECT_EQ(focus.givenBack, QList<FrontApp>{editor});
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Editor, restored: yes"));
}

INSTANTIATE_TEST_SUITE_P(FocusKeepingCapturer, FocusOutcomeTest,
                         ::testing::Values(OutcomeRow{"screenshot", CaptureResult(CaptureResults::Screenshot{"png"})},
                                           OutcomeRow{"cancelled", CaptureResult(CaptureResults::Cancelled{})},
                                           OutcomeRow{"failed", CaptureResult(CaptureResults::Failed{})}),
                         RowName());

TEST_F(FocusKeepingCapturerTest, theHistoryStopsWatchingWhenTheCapturerGoes)
{
    {
        auto capturer = make();
        EXPECT_EQ(focus.watches.size(), 1u);
    }
    EXPECT_TRUE(focus.watches.empty());
}
