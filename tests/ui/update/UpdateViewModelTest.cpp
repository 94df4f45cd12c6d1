/*
 * Tests the update window's model without widgets. ModelWorld supplies scripted check and update
 * coroutines that each pause at a Gate, so a test can hold the model in a working state, send it
 * more calls, and then release the gate. Parametrised suites cover each check result, each state's
 * close rule, failure text and version line, which states accept a new offer, how each update
 * result ends an update, and percent formatting. reach drives a fresh world into any state using
 * only the model's public operations. Models built directly from a state are checked to ignore
 * every operation.
 */
#include "update/UpdateViewModel.h"

#include "update/UpdateText.h"

#include "FakePorts.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;
using namespace std::chrono_literals;

namespace {

namespace S = UpdateWindowStates;

UpdateInfo offer(const char *text)
{
    // The version string must parse, because the optional is dereferenced. The other two fields
    // are always the same 64-character string and 2048, so offers built here differ only by
    // version.
    return UpdateInfo{*AppVersion::parse(QString::fromLatin1(text)), QString(64, QLatin1Char('d')), 2048};
}

// A model over scripted actions; each action waits at its gate until the test opens it.
struct ModelWorld {
    explicit ModelWorld(std::optional<UpdateInfo> offering = std::nullopt)
    {
        // The running version is always "1.9". Without an offering, the model opens on the check.
        model = std::make_unique<UpdateViewModel>(
            QStringLiteral("1.9"), std::move(offering),
            [this]() -> QCoro::Task<ManualCheckResult> {
                // Counted before the gate, so a test sees the call even while it is still waiting.
                ++checks;
                co_await checkGate.pass();
                co_return checkResult;
            },
            [this](UpdateInfo info, std::function<void(UpdateStep)> onStep) -> QCoro::Task<UpdateResult> {
                updates.append(info);
                // Steps sent before the gate set the model's state while the update is held, which
                // is how tests park it in a working state.
                for (const UpdateStep &step : steps)
                    onStep(step);
                co_await updateGate.pass();
                // These steps go out after the gate opens, just before the result.
                for (const UpdateStep &step : lateSteps)
                    onStep(step);
                co_return updateResult;
            },
            [this] { ++restarts; }, [this] { ++closes; });
    }
    // Lets every action still waiting end, so no task outlives the test.
    ~ModelWorld()
    {
        // Both gates are opened and the loop is run so that suspended coroutines resume and finish
        // while this world and its model still exist.
        checkGate.open();
        updateGate.open();
        settle();
    }
    // The predicate is never true, so this just runs the event loop for 50 ms.
    void settle() { spinUntil([] { return false; }, 50ms); }

    // Unless a test changes them, a check finds nothing it can use and an update installs, which
    // leads to Restarting.
    ManualCheckResult checkResult = ManualCheckResults::CouldNotCheck{};
    UpdateResult updateResult = UpdateResults::Installed{};
    QList<UpdateStep> steps;
    QList<UpdateStep> lateSteps;
    Gate checkGate;
    Gate updateGate;
    int checks = 0;
    QList<UpdateInfo> updates;
    int restarts = 0;
    int closes = 0;
    std::unique_ptr<UpdateViewModel> model;
};

TEST(UpdateViewModelTest, opensOnTheOfferOrOnTheCheck)
{
    ModelWorld offered(offer("2.0"));
    EXPECT_EQ(offered.model->state(), UpdateWindowState(S::Ready{QStringLiteral("1.9"), QStringLiteral("2.0")}));
    // The version line joins the running and offered versions with an arrow between double spaces.
    EXPECT_EQ(offered.model->versionLine(), QStringLiteral("1.9  \u2192  2.0"));
    EXPECT_EQ(offered.model->windowTitle(), QStringLiteral("Update Kelvandrum"));
    ModelWorld plain;
    EXPECT_EQ(plain.model->state(), UpdateWindowState(S::CheckingForUpdates{}));
    // Nothing starts by itself.
    plain.settle();
    // A model that opens on the check waits for startCheck, so no check runs by itself.
    EXPECT_EQ(plain.checks, 0);
}

struct CheckRow {
    const char *name;
    ManualCheckResult result;
    UpdateWindowState expected;
};

class CheckResults : public ::testing::TestWithParam<CheckRow>
{
};

TEST_P(CheckResults, showWhatTheCheckFound)
{
    ModelWorld world;
    world.checkResult = GetParam().result;
    // The gate is closed before starting, so the state can be seen during the check and not only
    // after it.
    world.checkGate.close();
    world.model->startCheck();
    world.settle();
    EXPECT_EQ(world.model->state(), UpdateWindowState(S::CheckingForUpdates{}));
    world.checkGate.open();
    // The test waits for the state to leave CheckingForUpdates rather than for a fixed time, then
    // compares it with the row's expectation.
    ASSERT_TRUE(spinUntil([&] { return world.model->state() != UpdateWindowState(S::CheckingForUpdates{}); }));
    EXPECT_EQ(world.model->state(), GetParam().expected);
    EXPECT_EQ(world.checks, 1);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateViewModelTest, CheckResults,
    ::testing::Values(CheckRow{"available", ManualCheckResults::Available{offer("2.0")},
                               S::Ready{QStringLiteral("1.9"), QStringLiteral("2.0")}},
                      CheckRow{"upToDate", ManualCheckResults::UpToDate{QStringLiteral("1.9")}, S::UpToDate{QStringLiteral("1.9")}},
                      CheckRow{"couldNotCheck", ManualCheckResults::CouldNotCheck{}, S::CouldNotCheck{}}),
    RowName());

TEST(UpdateViewModelTest, oneCheckOrUpdateAtATime)
{
    ModelWorld world(offer("2.0"));
    world.checkGate.close();
    // While a check is held, a second startCheck, a new offer and updateNow are all ignored. After
    // the check, the state is CouldNotCheck, not a Ready state for the 2.1 offer.
    world.model->startCheck();
    world.model->startCheck();
    world.model->offer(offer("2.1"));
    world.model->updateNow();
    EXPECT_EQ(world.checks, 1);
    EXPECT_TRUE(world.updates.isEmpty());
    world.checkGate.open();
    ASSERT_TRUE(spinUntil([&] { return world.model->state() == UpdateWindowState(S::CouldNotCheck{}); }));

    world.model->offer(offer("2.0"));
    world.updateGate.close();
    world.model->updateNow();
    // updateNow switches to Downloading at zero at once, before any step arrives.
    EXPECT_EQ(world.model->state(), UpdateWindowState(S::Downloading{0}));
    // During an update, a check, a new offer and another updateNow are all ignored, so the counts
    // stay at one each.
    world.model->startCheck();
    world.model->offer(offer("2.1"));
    world.model->updateNow();
    EXPECT_EQ(world.checks, 1);
    EXPECT_EQ(world.updates.size(), 1);
    world.updateGate.open();
    // The default Installed result takes the held update to Restarting once the gate opens.
    ASSERT_TRUE(spinUntil([&] { return world.model->state() == UpdateWindowState(S::Restarting{}); }));
}

// Every state, reached through the model's own operations.
UpdateWindowState reach(ModelWorld &world, const UpdateWindowState &target)
{
    // A fresh world without an offer already opens in this state.
    if (std::holds_alternative<S::CheckingForUpdates>(target))
        return world.model->state();
    // The check result is picked so that the check ends in the target state, or in Ready for every
    // state that needs an update.
    if (const auto *upToDate = std::get_if<S::UpToDate>(&target))
        world.checkResult = ManualCheckResults::UpToDate{upToDate->running};
    else if (std::holds_alternative<S::CouldNotCheck>(target))
        world.checkResult = ManualCheckResults::CouldNotCheck{};
    else
        world.checkResult = ManualCheckResults::Available{offer("2.0")};
    world.model->startCheck();
    spinUntil([&] { return !std::holds_alternative<S::CheckingForUpdates>(world.model->state()); });
    // These three states are where a finished check stops, so no update is started.
    if (std::holds_alternative<S::Ready>(target) || std::holds_alternative<S::UpToDate>(target)
        || std::holds_alternative<S::CouldNotCheck>(target))
        return world.model->state();
    // The update is held at the gate. Failed and Restarting reopen it so the update finishes.
    // Checking and Installing send one early step. Downloading sends none, which leaves the model
    // at Downloading zero.
    world.updateGate.close();
    if (const auto *failed = std::get_if<S::Failed>(&target)) {
        world.updateResult = UpdateResults::Failed{failed->kind};
        world.updateGate.open();
    } else if (std::holds_alternative<S::Checking>(target)) {
        world.steps = {UpdateSteps::Checking{}};
    } else if (std::holds_alternative<S::Installing>(target)) {
        world.steps = {UpdateSteps::Installing{}};
    } else if (std::holds_alternative<S::Restarting>(target)) {
        world.updateGate.open();
    }
    world.model->updateNow();
    // The wait's result is ignored here. Callers compare the returned state with the target
    // themselves.
    spinUntil([&] { return world.model->state() == target; }, 2s);
    return world.model->state();
}

struct StateRow {
    const char *name;
    UpdateWindowState state;
    bool canClose;
    // Set only for failures: the exact detail text the model must give for that kind.
    std::optional<const char *> failureDetail;
    bool versionLine;
};

class States : public ::testing::TestWithParam<StateRow>
{
};

TEST_P(States, closeOnlyWhenNoWorkRunsAndShowTheirLines)
{
    const StateRow &row = GetParam();
    ModelWorld world;
    ASSERT_EQ(reach(world, row.state), row.state);
    // Only the four working states refuse to close. Ready, the check states and failures allow it.
    EXPECT_EQ(world.model->canClose(), row.canClose);
    EXPECT_EQ(world.model->failureDetail(),
              row.failureDetail ? std::optional<QString>(QString::fromUtf8(*row.failureDetail)) : std::nullopt);
    EXPECT_EQ(world.model->versionLine().has_value(), row.versionLine);
    world.model->closeTapped();
    // closeTapped reaches the close callback only when canClose is true.
    EXPECT_EQ(world.closes, row.canClose ? 1 : 0);

    // A frozen model in the same state closes nothing.
    UpdateViewModel preview(row.state, QStringLiteral("1.9"), QStringLiteral("2.0"));
    EXPECT_EQ(preview.canClose(), row.canClose);
    preview.closeTapped();
    preview.startCheck();
    preview.updateNow();
    EXPECT_EQ(preview.state(), row.state);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateViewModelTest, States,
    ::testing::Values(
        StateRow{"upToDate", S::UpToDate{QStringLiteral("1.9")}, true, std::nullopt, false},
        StateRow{"ready", S::Ready{QStringLiteral("1.9"), QStringLiteral("2.0")}, true, std::nullopt, true},
        StateRow{"checkingForUpdates", S::CheckingForUpdates{}, true, std::nullopt, false},
        StateRow{"couldNotCheck", S::CouldNotCheck{}, true, std::nullopt, false},
        StateRow{"failedDownload", S::Failed{UpdateFailureKind::download}, true,
                 "The download didn't finish. Check your internet connection.", false},
        StateRow{"failedSafetyCheck", S::Failed{UpdateFailureKind::safetyCheck}, true,
                 "The download didn't pass the safety check. Nothing was installed.", false},
        StateRow{"failedInstall", S::Failed{UpdateFailureKind::install}, true, "The installer didn't finish.", false},
        StateRow{"downloading", S::Downloading{0}, false, std::nullopt, true},
        StateRow{"checking", S::Checking{}, false, std::nullopt, true},
        StateRow{"installing", S::Installing{}, false, std::nullopt, true},
        StateRow{"restarting", S::Restarting{}, false, std::nullopt, true}),
    RowName());

struct OfferRow {
    const char *name;
    UpdateWindowState from;
    bool taken;
};

class Offers : public ::testing::TestWithParam<OfferRow>
{
};

TEST_P(Offers, replaceOnlyAnEndedCheck)
{
    ModelWorld world;
    const UpdateWindowState from = reach(world, GetParam().from);
    ASSERT_EQ(from, GetParam().from);
    world.model->offer(offer("2.1"));
    // A new offer becomes Ready with the running version 1.9 and the new 2.1, but only when no
    // update is running or has failed.
    EXPECT_EQ(world.model->state(), GetParam().taken ? UpdateWindowState(S::Ready{QStringLiteral("1.9"), QStringLiteral("2.1")})
                                                     : from);
}

INSTANTIATE_TEST_SUITE_P(UpdateViewModelTest, Offers,
                         ::testing::Values(OfferRow{"upToDate", S::UpToDate{QStringLiteral("1.9")}, true},
                                           OfferRow{"ready", S::Ready{QStringLiteral("1.9"), QStringLiteral("2.0")}, true},
                                           OfferRow{"couldNotCheck", S::CouldNotCheck{}, true},
                                           OfferRow{"failed", S::Failed{UpdateFailureKind::install}, false},
                                           OfferRow{"downloading", S::Downloading{0}, false},
                                           OfferRow{"checking", S::Checking{}, false},
                                           OfferRow{"installing", S::Installing{}, false},
                                           OfferRow{"restarting", S::Restarting{}, false}),
                         RowName());

struct FinishRow {
    const char *name;
    bool fromFailure; // the update starts from `failed(download)` (Try again), else from `ready`
    UpdateResult result;
    UpdateWindowState expected;
    int restarts;
};

class Finish : public ::testing::TestWithParam<FinishRow>
{
};

TEST_P(Finish, endsTheUpdateOnItsResult)
{
    const FinishRow &row = GetParam();
    ModelWorld world(offer("2.0"));
    if (row.fromFailure) {
        // Starting from a download failure means one update has already run, so the test waits for
        // a second one.
        ASSERT_EQ(reach(world, S::Failed{UpdateFailureKind::download}), UpdateWindowState(S::Failed{UpdateFailureKind::download}));
    }
    // Clearing the early steps and opening the gate before updateNow lets the update run straight
    // through to its result.
    world.steps.clear();
    world.updateResult = row.result;
    // Steps that arrive after the result are dropped.
    world.lateSteps = {UpdateSteps::Downloading{0.5}};
    world.updateGate.open();
    world.model->updateNow();
    ASSERT_TRUE(spinUntil([&] { return world.updates.size() == (row.fromFailure ? 2 : 1); }));
    // Settling afterwards gives any late step time to arrive, so the final state is checked after
    // it would have changed.
    world.settle();
    EXPECT_EQ(world.model->state(), row.expected);
    EXPECT_EQ(world.restarts, row.restarts);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateViewModelTest, Finish,
    ::testing::Values(
        FinishRow{"busyFromReady", false, UpdateResults::Busy{}, S::Ready{QStringLiteral("1.9"), QStringLiteral("2.0")}, 0},
        FinishRow{"busyFromFailure", true, UpdateResults::Busy{}, S::Failed{UpdateFailureKind::download}, 0},
        FinishRow{"cancelled", true, UpdateResults::Cancelled{}, S::Ready{QStringLiteral("1.9"), QStringLiteral("2.0")}, 0},
        FinishRow{"installed", false, UpdateResults::Installed{}, S::Restarting{}, 1},
        FinishRow{"failed", false, UpdateResults::Failed{UpdateFailureKind::safetyCheck}, S::Failed{UpdateFailureKind::safetyCheck},
                  0}),
    RowName());

TEST(UpdateViewModelTest, stepsShowTheUpdatesProgress)
{
    ModelWorld world(offer("2.0"));
    world.updateGate.close();
    world.steps = {UpdateSteps::Downloading{0.4}};
    world.model->updateNow();
    // An early step replaces the initial Downloading zero with its own fraction while the gate
    // holds the update.
    ASSERT_TRUE(spinUntil([&] { return world.model->state() == UpdateWindowState(S::Downloading{0.4}); }));
    EXPECT_EQ(world.updates, (QList<UpdateInfo>{offer("2.0")}));
    // Checking and Installing arrive after the gate opens, then the Installed result moves the
    // model to Restarting.
    world.lateSteps = {UpdateSteps::Checking{}, UpdateSteps::Installing{}};
    world.updateGate.open();
    ASSERT_TRUE(spinUntil([&] { return world.model->state() == UpdateWindowState(S::Restarting{}); }));
    world.settle();
    EXPECT_EQ(world.model->state(), UpdateWindowState(S::Restarting{}));
    // The restarting model starts nothing more.
    world.model->updateNow();
    world.model->startCheck();
    EXPECT_EQ(world.updates.size(), 1);
    // The world opened on an offer, so no check ran before this either, and the restarting model
    // starts none now.
    EXPECT_EQ(world.checks, 0);
}

TEST(UpdateViewModelTest, aClosedWindowsModelHearsNothingLate)
{
    ModelWorld world(offer("2.0"));
    world.updateGate.close();
    world.steps = {UpdateSteps::Downloading{0.1}};
    world.model->updateNow();
    // The model is destroyed while its update is suspended. When the coroutine later finishes with
    // Installed, no restart must be called.
    world.model.reset();
    world.updateGate.open();
    world.settle();
    EXPECT_EQ(world.restarts, 0);
}

TEST(UpdateViewModelTest, updateNeedsAnOfferAndAReadyOrFailedWindow)
{
    ModelWorld world;
    // With no offer, updateNow starts nothing in the opening state, in UpToDate or in
    // CouldNotCheck.
    world.model->updateNow();
    EXPECT_TRUE(world.updates.isEmpty());
    reach(world, S::UpToDate{QStringLiteral("1.9")});
    world.model->updateNow();
    reach(world, S::CouldNotCheck{});
    world.model->updateNow();
    EXPECT_TRUE(world.updates.isEmpty());
}

struct PercentRow {
    const char *name;
    double fraction;
    const char *text;
};

class Percent : public ::testing::TestWithParam<PercentRow>
{
};

TEST_P(Percent, roundsHalvesAwayFromZeroWithinZeroToAHundred)
{
    // For example, 0.425 gives 42.5, which rounds away from zero to 43%. 0.994 gives 99.4, which
    // rounds to 99%. Values above 1 clamp to 100% and negatives to 0%, but NaN and infinity both
    // give 0%.
    EXPECT_EQ(UpdateText::percent(GetParam().fraction), QLatin1String(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(UpdateViewModelTest, Percent,
                         ::testing::Values(PercentRow{"zero", 0, "0%"}, PercentRow{"half", 0.425, "43%"},
                                           PercentRow{"almost", 0.994, "99%"}, PercentRow{"whole", 1, "100%"},
                                           PercentRow{"over", 1.7, "100%"}, PercentRow{"negative", -0.2, "0%"},
                                           PercentRow{"notANumber", std::nan(""), "0%"},
                                           PercentRow{"infinite", INFINITY, "0%"}),
                         RowName());

} // namespace
