/*
 * Drives the X global shortcuts with key events typed by a separate XTest client and checks which
 * actions the press callback receives. Each test records presses in a Presses list, types the
 * marker last and waits for it, so every earlier press has been counted by the time the counts are
 * checked. Whether a key is still grabbed is checked from outside: the test client tries the same
 * grab itself, and a zero status means nobody else holds it. The last test points at a display
 * where no server answers and does not need a desktop.
 */
#include "platform/GlobalShortcuts.h"

#include "DesktopSkip.h"
#include "LogCapture.h"
#include "RowName.h"
#include "TestAsync.h"
#include "XTestClient.h"

#include "base/Shortcut.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kelvandrum;
using kelvandrum::test::LogCapture;
using kelvandrum::test::spinUntil;
using kelvandrum::test::XTestClient;
using Mods = Shortcut::Modifiers;

namespace {

// Key codes of the Shortcut type, paired in the rows below with the X keys aKey, mKey and f5Key
// that type them.
constexpr std::uint16_t macA = 0, macM = 46, macF5 = 96;

// Counts the presses each action receives.
struct Presses {
    // Each press in arrival order, so a repeated action counts once per press.
    QList<ShortcutAction> seen;
    int count(ShortcutAction action) const { return int(seen.count(action)); }
    GlobalShortcuts::OnPress recorder()
    {
        // Captures this, so the Presses must outlive the GlobalShortcuts it is handed to; the
        // fixture member outlives every local GlobalShortcuts in the tests.
        return [this](ShortcutAction action) { seen.append(action); };
    }
};

// The marker: getText on Ctrl+Alt+M. Presses reach the shortcuts in the order they were typed, so
// once the marker has arrived every earlier press has been read too.
const Shortcut marker{macM, {Mods::control | Mods::option}};

void typeMarker(XTestClient &keys)
{
    keys.tap({XTestClient::controlKey, XTestClient::altKey}, XTestClient::mKey);
}

class GlobalShortcutsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!keys.isConnected())
            KELVANDRUM_SKIP_WITHOUT_DESKTOP("no X display");
    }
    // Waits for the marker press number `n`.
    bool markerArrived(int n) { return spinUntil([&] { return presses.count(ShortcutAction::getText) >= n; }); }

    // A connection of its own, so its grabs compete with those of GlobalShortcuts as another
    // program's would.
    XTestClient keys;
    Presses presses;
};

} // namespace

// One chord described twice: as the Shortcut to register and as the X keys the test client holds
// and taps to type it.
struct PressRow {
    const char *name;
    Shortcut shortcut;
    std::vector<std::uint8_t> modifierKeys;
    std::uint8_t key;
    // Lock keys toggled on before typing.
    std::vector<std::uint8_t> locks;
};

class GlobalShortcutsPressTest : public GlobalShortcutsFixture, public ::testing::WithParamInterface<PressRow>
{
};

TEST_P(GlobalShortcutsPressTest, firesOncePerPressWhateverTheLockKeys)
{
    const PressRow &row = GetParam();
    LogCapture log;
    GlobalShortcuts shortcuts(presses.recorder());
    ASSERT_EQ(shortcuts.apply({{ShortcutAction::takeScreenshot, row.shortcut}, {ShortcutAction::getText, marker}}),
              QList<ShortcutAction>());
    EXPECT_TRUE(log.contains("shortcut", "registered takeScreenshot"));
    EXPECT_TRUE(log.contains("shortcut", "registered getText"));

    // Lock taps toggle the lock state; for withBothLocks, Num Lock adds XCB_MOD_MASK_2 and Caps
    // Lock adds XCB_MOD_MASK_LOCK, so the expected mask has both bits.
    std::uint16_t expectedLocks = 0;
    for (const std::uint8_t lock : row.locks) {
        keys.tap({}, lock);
        expectedLocks |= lock == XTestClient::capsLockKey ? XCB_MOD_MASK_LOCK : XCB_MOD_MASK_2;
    }
    // The lock state is really on, so the press below carries it.
    ASSERT_EQ(keys.modifierState() & (XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2), expectedLocks);

    // Three full presses: modifiers down before the key and up after it, each press flushed by
    // sync before the next.
    for (int i = 0; i < 3; ++i) {
        for (const std::uint8_t m : row.modifierKeys)
            keys.key(m, true);
        keys.key(row.key, true);
        keys.key(row.key, false);
        for (const std::uint8_t m : row.modifierKeys)
            keys.key(m, false);
        keys.sync();
    }
    // The key alone, and with one modifier too few, is not the shortcut.
    keys.tap({}, row.key);
    // Starting at index 1 leaves out the first modifier, so Ctrl+Shift+A is typed as Shift+A; for
    // superF5, which has a single modifier, the loop does nothing and F5 is tapped bare a second
    // time.
    for (std::size_t i = 1; i < row.modifierKeys.size(); ++i)
        keys.key(row.modifierKeys[i], true);
    keys.tap({}, row.key);
    for (std::size_t i = 1; i < row.modifierKeys.size(); ++i)
        keys.key(row.modifierKeys[i], false);
    typeMarker(keys);
    ASSERT_TRUE(markerArrived(1));
    EXPECT_EQ(presses.count(ShortcutAction::takeScreenshot), 3);
    // The log's count must agree with the callback's, one "pressed" line per accepted press.
    EXPECT_EQ(log.messages("shortcut").count("pressed takeScreenshot"), 3);
}

INSTANTIATE_TEST_SUITE_P(
    GlobalShortcuts, GlobalShortcutsPressTest,
    ::testing::Values(
        PressRow{"controlShiftA", {macA, {Mods::control | Mods::shift}}, {XTestClient::controlKey, XTestClient::shiftKey},
                 XTestClient::aKey, {}},
        PressRow{"withNumLock", {macA, {Mods::control | Mods::shift}}, {XTestClient::controlKey, XTestClient::shiftKey},
                 XTestClient::aKey, {XTestClient::numLockKey}},
        PressRow{"withCapsLock", {macA, {Mods::control | Mods::shift}}, {XTestClient::controlKey, XTestClient::shiftKey},
                 XTestClient::aKey, {XTestClient::capsLockKey}},
        PressRow{"withBothLocks", {macA, {Mods::control | Mods::shift}},
                 {XTestClient::controlKey, XTestClient::shiftKey}, XTestClient::aKey,
                 {XTestClient::numLockKey, XTestClient::capsLockKey}},
        PressRow{"allFourModifiers", {macA, {Mods::control | Mods::option | Mods::shift | Mods::command}},
                 {XTestClient::controlKey, XTestClient::altKey, XTestClient::shiftKey, XTestClient::superKey},
                 XTestClient::aKey, {XTestClient::numLockKey}},
        PressRow{"superF5", {macF5, {Mods::command}}, {XTestClient::superKey}, XTestClient::f5Key,
                 {XTestClient::capsLockKey}}),
    RowName());

// Holding the chord must give one press even though the server sends key repeats while it is held.
TEST_F(GlobalShortcutsFixture, aHeldKeyIsOnePress)
{
    GlobalShortcuts shortcuts(presses.recorder());
    ASSERT_TRUE(shortcuts.apply({{ShortcutAction::takeScreenshot, {macA, {Mods::control}}}, {ShortcutAction::getText, marker}})
                    .isEmpty());
    keys.key(XTestClient::controlKey, true);
    keys.key(XTestClient::aKey, true);
    keys.sync();
    // Long enough for the server's key repeat (660 ms delay, then 25 a second) to send repeats.
    spinUntil([] { return false; }, std::chrono::milliseconds(1200));
    keys.key(XTestClient::aKey, false);
    keys.key(XTestClient::controlKey, false);
    keys.sync();
    typeMarker(keys);
    ASSERT_TRUE(markerArrived(1));
    EXPECT_EQ(presses.count(ShortcutAction::takeScreenshot), 1);
}

// The test client grabs first, so GlobalShortcuts must report the clash from apply itself instead
// of failing later.
TEST_F(GlobalShortcutsFixture, aKeyAnotherClientHoldsIsRefusedAtOnce)
{
    // Another program holds Ctrl+Shift+A (without lock keys) already.
    ASSERT_EQ(keys.grabKey(XTestClient::aKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT), 0);
    LogCapture log;
    GlobalShortcuts shortcuts(presses.recorder());
    const QList<ShortcutAction> refused =
        shortcuts.apply({{ShortcutAction::takeScreenshot, {macA, {Mods::control | Mods::shift}}}, {ShortcutAction::getText, marker}});
    // Only the clashing action is refused; the marker registers normally.
    EXPECT_EQ(refused, QList<ShortcutAction>{ShortcutAction::takeScreenshot});
    EXPECT_EQ(shortcuts.refused(), refused);
    // 10 is BadAccess: the key is someone else's.
    const auto lines = log.lines();
    const bool refusedAtError = std::any_of(lines.cbegin(), lines.cend(), [](const test::LogLine &line) {
        return line.category == "shortcut" && line.type == QtCriticalMsg && line.message == "refused takeScreenshot, status 10";
    });
    EXPECT_TRUE(refusedAtError) << log.messages("shortcut").join('|').toStdString();
    EXPECT_TRUE(log.contains("shortcut", "registered getText"));

    // None of the lock variants stays grabbed: the other program can take them all.
    for (const std::uint16_t lock : {std::uint16_t(XCB_MOD_MASK_LOCK), std::uint16_t(XCB_MOD_MASK_2),
                                     std::uint16_t(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)})
        EXPECT_EQ(keys.grabKey(XTestClient::aKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | lock), 0) << lock;
    // The other shortcut still works.
    typeMarker(keys);
    // The marker still arrives, so a refusal leaves the other grabs working.
    EXPECT_TRUE(markerArrived(1));
}

// pause releases every grab and resume grabs the same map again, refusing whatever someone else
// took meanwhile.
TEST_F(GlobalShortcutsFixture, pauseLetsGoOfTheKeysAndResumeTakesThemAgain)
{
    LogCapture log;
    GlobalShortcuts shortcuts(presses.recorder());
    const ShortcutMap wanted{{ShortcutAction::takeScreenshot, {macA, {Mods::control | Mods::shift}}},
                             {ShortcutAction::getText, marker}};
    ASSERT_TRUE(shortcuts.apply(wanted).isEmpty());

    shortcuts.pause();
    EXPECT_TRUE(log.contains("shortcut", "paused"));
    // While paused the keys are free for others, and a press goes wherever the keyboard goes.
    ASSERT_EQ(keys.grabKey(XTestClient::aKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT), 0);
    // Released again so that resume can take the key; the tap after it is not a shortcut press,
    // which the count of 1 below confirms.
    keys.ungrabKey(XTestClient::aKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
    keys.tap({XTestClient::controlKey, XTestClient::shiftKey}, XTestClient::aKey);

    shortcuts.resume();
    EXPECT_TRUE(log.contains("shortcut", "resumed"));
    EXPECT_TRUE(shortcuts.refused().isEmpty());
    keys.tap({XTestClient::controlKey, XTestClient::shiftKey}, XTestClient::aKey);
    typeMarker(keys);
    ASSERT_TRUE(markerArrived(1));
    // Only the press after resume.
    EXPECT_EQ(presses.count(ShortcutAction::takeScreenshot), 1);

    // Someone takes the key during the next pause: resume refuses it and keeps the other.
    shortcuts.pause();
    // This time the grab is kept, so resume finds the key held by another client.
    ASSERT_EQ(keys.grabKey(XTestClient::aKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT), 0);
    shortcuts.resume();
    EXPECT_EQ(shortcuts.refused(), QList<ShortcutAction>{ShortcutAction::takeScreenshot});
    typeMarker(keys);
    // The first marker was already counted, so this waits for the second.
    EXPECT_TRUE(markerArrived(2));
}

TEST_F(GlobalShortcutsFixture, applyingNothingLetsGoOfEverything)
{
    GlobalShortcuts shortcuts(presses.recorder());
    ASSERT_TRUE(shortcuts.apply({{ShortcutAction::takeScreenshot, {macA, {Mods::control}}}, {ShortcutAction::getText, marker}})
                    .isEmpty());
    // Applying an empty map refuses nothing and releases the earlier grabs, so both chords can be
    // grabbed by the test client afterwards.
    EXPECT_EQ(shortcuts.apply({}), QList<ShortcutAction>());
    EXPECT_EQ(keys.grabKey(XTestClient::aKey, XCB_MOD_MASK_CONTROL), 0);
    // The marker's Ctrl+Alt is XCB_MOD_MASK_CONTROL plus XCB_MOD_MASK_1 in X terms.
    EXPECT_EQ(keys.grabKey(XTestClient::mKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0);
}

TEST_F(GlobalShortcutsFixture, goingAwayLetsGoOfTheKeys)
{
    {
        GlobalShortcuts shortcuts(presses.recorder());
        ASSERT_TRUE(shortcuts.apply({{ShortcutAction::getText, marker}}).isEmpty());
        // While the shortcuts hold the marker, the test client's grab of the same chord fails.
        EXPECT_NE(keys.grabKey(XTestClient::mKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0);
    }
    // After the destructor ran, the same grab succeeds.
    EXPECT_EQ(keys.grabKey(XTestClient::mKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0);
}

TEST(GlobalShortcuts, withoutADisplayEveryShortcutIsRefused)
{
    LogCapture log;
    // A display number no server answers on.
    GlobalShortcuts shortcuts([](ShortcutAction) {}, QStringLiteral(":%1").arg(5000 + ::getpid() % 1000));
    EXPECT_TRUE(log.containsPrefix("shortcut", "could not install the hot key handler, status "));
    EXPECT_EQ(shortcuts.apply({{ShortcutAction::takeScreenshot, {macA, {Mods::control}}}, {ShortcutAction::getText, marker}}),
              (QList<ShortcutAction>{ShortcutAction::takeScreenshot, ShortcutAction::getText}));
    // With no connection there is no server error code, so the status is 0.
    EXPECT_TRUE(log.contains("shortcut", "refused getText, status 0"));
    shortcuts.pause();
    shortcuts.resume();
    // pause and resume on a dead connection change nothing: both actions stay refused.
    EXPECT_EQ(shortcuts.refused().size(), 2);
}
