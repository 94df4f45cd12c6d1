/*
 * Checks PermissionViewModel against a ScriptedChecker, without a window. The model reads one
 * status per permission for each refresh. refresh() runs one round, start() begins repeated
 * rounds, and windowClosed() ends them. Tests count the checker's checks and requests and the
 * model's changed signals, and hold checks at the checker's gate to close the window mid-refresh.
 */
#include "permissions/PermissionViewModel.h"

#include "PermissionFakes.h"
#include "TestAsync.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace kelvandrum {
namespace {

using test::ScriptedChecker;
constexpr auto allowed = PermissionStatus::allowed;
constexpr auto missing = PermissionStatus::missing;
constexpr auto screen = AppPermission::screenRecording;
constexpr auto network = AppPermission::localNetwork;
constexpr auto notices = AppPermission::notifications;

// Builds the expected rows in the order screen recording, local network, notifications, with one
// status for each.
QList<PermissionRow> rows(PermissionStatus s, PermissionStatus n, PermissionStatus o)
{
    return {{screen, s}, {network, n}, {notices, o}};
}

TEST(PermissionModel, StartsRedThenShowsTheRealStatesAndEmitsOnlyOnAChange)
{
    ScriptedChecker checker;
    checker.states = {{screen, allowed}, {network, missing}, {notices, allowed}};
    PermissionViewModel model(checker, 0.01);
    // Before any refresh every row is missing and the checker has not been asked.
    EXPECT_EQ(model.rows(), rows(missing, missing, missing));
    EXPECT_EQ(checker.checks, 0) << "asked before the window was shown";
    // The spy starts after construction, so it counts only refreshes.
    QSignalSpy changes(&model, &PermissionViewModel::changed);

    test::await(model.refresh());
    EXPECT_EQ(model.rows(), rows(allowed, missing, allowed));
    // The first refresh changes three rows but emits once.
    EXPECT_EQ(changes.size(), 1);
    test::await(model.refresh());
    EXPECT_EQ(changes.size(), 1) << "equal results emitted";
    EXPECT_FALSE(model.allAllowed());

    // Allowing the last missing permission changes the rows, emits a second time and makes
    // allAllowed() true.
    checker.states[network] = allowed;
    test::await(model.refresh());
    EXPECT_EQ(changes.size(), 2);
    EXPECT_TRUE(model.allAllowed());
}

// Each missing permission is asked for once per opening, however many refreshes find it missing;
// an allowed one never. A new model (a new opening) asks again.
TEST(PermissionModel, AsksForEachMissingOneOncePerOpening)
{
    ScriptedChecker checker;
    // Screen recording is allowed, so only network and notifications may be requested.
    checker.states = {{screen, allowed}, {network, missing}, {notices, missing}};
    // Both openings share one checker, whose requests accumulate: after opening 2 there are 4
    // requests, 2 for each missing permission.
    for (int opening = 1; opening <= 2; ++opening) {
        // Checks are reset for each opening, so the wait below counts only this model's refreshes.
        checker.checks = 0;
        PermissionViewModel model(checker, 0.005);
        model.start();
        // Four refreshes of three checks each.
        ASSERT_TRUE(test::spinUntil([&] { return checker.checks >= 12; }));
        model.windowClosed();
        EXPECT_EQ(checker.requests.size(), 2 * opening);
        EXPECT_EQ(checker.requests.count(network), opening);
        EXPECT_EQ(checker.requests.count(notices), opening);
        EXPECT_EQ(checker.requests.count(screen), 0);
    }
}

TEST(PermissionModel, PollingTurnsARowGreenAndStopsAtClose)
{
    ScriptedChecker checker;
    // The checker's table starts empty, and QHash::value falls back to missing, so every row
    // starts missing.
    PermissionViewModel model(checker, 0.005);
    model.start();
    model.start(); // a second start starts no second loop
    // Six checks are at least two rounds of three, so polling is running before a permission
    // changes.
    ASSERT_TRUE(test::spinUntil([&] { return checker.checks >= 6; }));
    checker.states[notices] = allowed;
    ASSERT_TRUE(test::spinUntil([&] { return model.rows() == rows(missing, missing, allowed); }));
    model.windowClosed();
    // The first 50 ms let a round that was already under way end. Only the next 100 ms must add no
    // checks.
    test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    const int after = checker.checks;
    test::spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(checker.checks, after) << "polling went on after the window closed";
}

// The window closes while a refresh waits on the checker: the refresh publishes nothing and asks
// for nothing, also when the model is gone by then.
TEST(PermissionModel, ARefreshPendingAtCloseTouchesAndAsksNothing)
{
    // Runs once with the model kept after close and once with it deleted before the pending check
    // returns.
    for (const bool dropModel : {false, true}) {
        ScriptedChecker checker;
        // With the gate closed, the first status call suspends, so the first refresh stays
        // pending.
        checker.gate.close();
        auto model = std::make_unique<PermissionViewModel>(checker, 0.01);
        QSignalSpy changes(model.get(), &PermissionViewModel::changed);
        model->start();
        // Only one check started, because the refresh waits on it before asking about the next
        // permission.
        ASSERT_EQ(checker.checks, 1);
        model->windowClosed();
        if (dropModel)
            model.reset();
        // The check returns only after the window has closed.
        checker.gate.open();
        test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_TRUE(checker.requests.isEmpty()) << "dropped: " << dropModel;
        EXPECT_EQ(checker.checks, 1) << "dropped: " << dropModel;
        // The signal spy is read only while the model still exists.
        if (model) {
            EXPECT_EQ(changes.size(), 0);
        }
    }
}

} // namespace
} // namespace kelvandrum
