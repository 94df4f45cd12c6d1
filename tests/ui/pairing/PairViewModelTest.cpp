/*
 * Checks PairViewModel without a window. The fixture builds the model with a factory that makes
 * and keeps a FakeHost per call, the shared FakeJoiner, and a close callback that counts calls.
 * Tests call the model's actions, then open the fakes' gates to let suspended host starts and
 * joins go on. settle() runs the queued work, and the tests then compare the model's show and
 * enter states. Parameterised suites cover late host outcomes, how join outcomes map to enter
 * states, which typed texts allow pairing, and the ways of stopping a join.
 */
#include "pairing/PairViewModel.h"

#include "PairingFakes.h"
#include "RowName.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvandrum {

// How gtest prints the window's states in a failed expectation.
void PrintTo(const PairShowState &state, std::ostream *out)
{
    *out << "show " << int(state.kind) << " \"" << state.value.toStdString() << '"';
}
// Prints the enter state's kind as its number and its name in quotes, as the show state is printed
// above.
void PrintTo(const PairEnterState &state, std::ostream *out)
{
    *out << "enter " << int(state.kind) << " \"" << state.name.toStdString() << '"';
}

namespace {

using test::FakeHost;
using test::FakeJoiner;
using test::settle;
using Show = PairShowState::Kind;
using Enter = PairEnterState::Kind;
using Tab = PairViewModel::Tab;

class PairModel : public ::testing::Test
{
protected:
    PairModel()
    {
        // Each host the model asks for gets the model's report callback and a code from its
        // position. hosts.size() is 0 for the first host, giving "100000", and 1 for the second,
        // giving "211111".
        model = std::make_unique<PairViewModel>(
            [this](std::function<void(PairingHostState)> report) {
                auto host = std::make_shared<FakeHost>();
                host->report = std::move(report);
                host->code = QStringLiteral("%1").arg(100000 + hosts.size() * 111111);
                hosts.push_back(host);
                return host;
            },
            joiner, [this] { ++closes; });
    }
    // Lets every call still waiting at a gate end, so no coroutine outlives the test.
    ~PairModel() override
    {
        for (const std::shared_ptr<FakeHost> &host : hosts)
            host->gate.open();
        joiner->gate.open();
        // settle() lets the resumed coroutines run to their ends while the hosts, the joiner and
        // the model still exist.
        settle();
    }

    // Keeps every host the model made, so tests can open its gate, end it or read its counters.
    std::vector<std::shared_ptr<FakeHost>> hosts;
    std::shared_ptr<FakeJoiner> joiner = std::make_shared<FakeJoiner>();
    std::unique_ptr<PairViewModel> model;
    int closes = 0;
};

TEST_F(PairModel, OpenShowsTheHostsCodeOnceAndASecondOpenStartsNothing)
{
    // The second open() must not ask for another host while the first is still starting.
    model->open();
    model->open();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(model->showState().kind, Show::starting);
    hosts[0]->gate.open();
    settle();
    // The code comes only once the start passes its gate; the first host's code is "100000".
    EXPECT_EQ(model->showState(), PairShowState::waiting(QStringLiteral("100000")));
    hosts[0]->end(PairingHostStates::Paired{QStringLiteral("Side B")});
    settle();
    EXPECT_EQ(model->showState(), PairShowState::paired(QStringLiteral("Side B")));
}

// Whatever the user did after a host started, that host's late code and reports change nothing.
struct LateRow {
    // Names the row's test.
    const char *name;
    // What the user does after the first host started.
    std::function<void(PairViewModel &)> act;
    // The show state expected right after act. Every row gives a default PairShowState.
    PairShowState after;
};

class PairModelLate : public PairModel, public ::testing::WithParamInterface<LateRow>
{
};

TEST_P(PairModelLate, TheFirstHostsLateOutcomesAreDropped)
{
    model->open();
    ASSERT_EQ(hosts.size(), 1u);
    GetParam().act(*model);
    settle();
    const PairShowState after = model->showState();
    EXPECT_EQ(after, GetParam().after);
    // Each act must cancel the first host exactly once. Its cancel() then reports Cancelled from
    // inside the call.
    EXPECT_EQ(hosts[0]->cancels, 1) << "the first host was not cancelled";

    // Opening the gate lets the first host's start return its code after the model has moved on.
    hosts[0]->gate.open(); // its code comes late
    settle();
    // Clears the flag that cancel() set, and then end() reports Paired and then RanOut through the
    // first host's report callback. Neither may change the state.
    hosts[0]->ended = false;
    hosts[0]->end(PairingHostStates::Paired{QStringLiteral("Late")});
    hosts[0]->end(PairingHostStates::RanOut{});
    settle();
    EXPECT_EQ(model->showState(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PairModelLate,
    ::testing::Values(LateRow{"TabSwitch", [](PairViewModel &m) { m.select(Tab::enterCode); }, PairShowState{}},
                      LateRow{"TabSwitchAndBack",
                              [](PairViewModel &m) {
                                  // Switching away and back must not revive the first host's late
                                  // reports.
                                  m.select(Tab::enterCode);
                                  m.select(Tab::showCode);
                              },
                              PairShowState{}},
                      LateRow{"NewCode", [](PairViewModel &m) { m.showNewCode(); }, PairShowState{}},
                      LateRow{"Done", [](PairViewModel &m) { m.done(); }, PairShowState{}}),
    RowName());

TEST_F(PairModel, ACodeThatComesAfterTheHostEndedIsDropped)
{
    model->open();
    // The host ends before its start has returned a code.
    hosts[0]->end(PairingHostStates::TooManyWrongCodes{});
    settle();
    EXPECT_EQ(model->showState().kind, Show::tooManyWrongCodes);
    hosts[0]->gate.open();
    settle();
    // The code arriving after the end must not replace the too-many-wrong-codes state with a
    // waiting one.
    EXPECT_EQ(model->showState().kind, Show::tooManyWrongCodes);
}

TEST_F(PairModel, WaitingAndCancelledReportsAndAFailedStart)
{
    model->open();
    // Set while the start is still held at the gate, so the start throws PairingError(failed) once
    // it passes.
    hosts[0]->failStart = true;
    // A Waiting report before any code keeps the window in starting.
    hosts[0]->report(PairingHostStates::Waiting{});
    settle();
    EXPECT_EQ(model->showState().kind, Show::starting);
    hosts[0]->gate.open();
    settle();
    // The failed start shows that no code could be shown.
    EXPECT_EQ(model->showState().kind, Show::couldNotShow);
    hosts[0]->report(PairingHostStates::Cancelled{});
    settle();
    // A Cancelled report after the failure leaves it on screen.
    EXPECT_EQ(model->showState().kind, Show::couldNotShow);
}

// The host reports its cancellation from inside cancel(), before the model has moved on: the
// report must not put a code or an end on screen.
TEST_F(PairModel, ACancelThatReportsAtOnceIsIgnored)
{
    model->open();
    hosts[0]->gate.open();
    settle();
    // The first host has not ended, so showNewCode() cancels it and its cancel() reports Cancelled
    // at once, while the model is still on the old host.
    model->showNewCode();
    settle();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0]->cancels, 1);
    // That report must neither end the window nor show the old code; the new host has not passed
    // its gate yet.
    EXPECT_EQ(model->showState().kind, Show::starting);
    hosts[1]->gate.open();
    settle();
    // The second host's code is "211111", the value its position in hosts gives.
    EXPECT_EQ(model->showState(), PairShowState::waiting(hosts[1]->code));
}

struct JoinRow {
    const char *name;
    // Either the paired Mac the join returns or the exception it throws.
    std::variant<PairedMac, std::exception_ptr> outcome;
    // The enter state expected once the join has ended.
    PairEnterState expected;
};

class PairModelJoin : public PairModel, public ::testing::WithParamInterface<JoinRow>
{
};

TEST_P(PairModelJoin, AJoinsOutcomeSetsTheEnterState)
{
    model->select(Tab::enterCode);
    model->setTypedCode(QStringLiteral("123 456"));
    joiner->outcome = GetParam().outcome;
    // pair() returns a task that is suspended at the joiner's closed gate. The state is already
    // pairing, and a second pair is refused.
    auto task = model->pair();
    EXPECT_EQ(model->enterState().kind, Enter::pairing);
    EXPECT_FALSE(model->canPair());
    joiner->gate.open();
    test::await(std::move(task));
    EXPECT_EQ(model->enterState(), GetParam().expected);
    // The typed "123 456" reaches the joiner with its space.
    EXPECT_EQ(joiner->codes, QStringList{QStringLiteral("123 456")}) << "the typed text reaches the joiner unchanged";
}

// Wraps a PairingError of the given case as an exception_ptr, the form a JoinRow's outcome takes.
std::exception_ptr pairingFailure(PairingError::Case c)
{
    return std::make_exception_ptr(PairingError(c));
}

// The name "<b>Anna</b>" comes back unchanged in the paired state. Three error cases have enter
// states of their own. notSixDigits, failed, cancelled and a plain runtime_error all show
// couldNotPair.
INSTANTIATE_TEST_SUITE_P(
    Rows, PairModelJoin,
    ::testing::Values(
        JoinRow{"Paired", PairedMac{QStringLiteral("ID"), QStringLiteral("<b>Anna</b>")},
                PairEnterState::paired(QStringLiteral("<b>Anna</b>"))},
        JoinRow{"NoMac", pairingFailure(PairingError::Case::noMacShowingCode), PairEnterState::of(Enter::noMacShowingCode)},
        JoinRow{"WrongCode", pairingFailure(PairingError::Case::wrongCode), PairEnterState::of(Enter::wrongCode)},
        JoinRow{"CannotSave", pairingFailure(PairingError::Case::cannotSave), PairEnterState::of(Enter::cannotSave)},
        JoinRow{"NotSixDigits", pairingFailure(PairingError::Case::notSixDigits), PairEnterState::of(Enter::couldNotPair)},
        JoinRow{"Failed", pairingFailure(PairingError::Case::failed), PairEnterState::of(Enter::couldNotPair)},
        JoinRow{"Cancelled", pairingFailure(PairingError::Case::cancelled), PairEnterState::of(Enter::couldNotPair)},
        JoinRow{"OtherError", std::make_exception_ptr(std::runtime_error("socket")), PairEnterState::of(Enter::couldNotPair)}),
    RowName());

struct CanPairRow {
    const char *name;
    // The text set as the typed code.
    QString typed;
    std::optional<PairingError::Case> before; // the failure of an earlier join, if any
    // Whether canPair() must be true for that text.
    bool expected;
};

class PairModelCanPair : public PairModel, public ::testing::WithParamInterface<CanPairRow>
{
};

TEST_P(PairModelCanPair, ReadsTheTypedCodeAndTheState)
{
    const CanPairRow &row = GetParam();
    model->setTypedCode(row.typed);
    if (row.before) {
        // The row's text has failed once: the error state still lets the user pair again.
        joiner->outcome = pairingFailure(*row.before);
        joiner->gate.open();
        test::await(model->pair());
        ASSERT_TRUE(model->enterState().isError());
        const PairEnterState failed = model->enterState();
        EXPECT_EQ(model->canPair(), row.expected);
        // Setting the same text again keeps the error.
        model->setTypedCode(row.typed);
        EXPECT_EQ(model->enterState(), failed) << "the same text again cleared the error";
        // Any changed text, here "123 456" becoming "123 4567", must put the state back to idle.
        model->setTypedCode(row.typed + QLatin1Char('7'));
        EXPECT_EQ(model->enterState().kind, Enter::idle) << "a changed text did not clear the error";
        return;
    }
    EXPECT_EQ(model->canPair(), row.expected);
}

// Six digits are accepted with or without one space after the third. Five or seven digits, a
// letter or an empty text are not. After any of the three failures the same valid text may be
// paired again.
INSTANTIATE_TEST_SUITE_P(
    Rows, PairModelCanPair,
    ::testing::Values(CanPairRow{"SixDigits", QStringLiteral("123456"), std::nullopt, true},
                      CanPairRow{"ThreeSpaceThree", QStringLiteral("123 456"), std::nullopt, true},
                      CanPairRow{"FiveDigits", QStringLiteral("12345"), std::nullopt, false},
                      CanPairRow{"SevenDigits", QStringLiteral("1234567"), std::nullopt, false},
                      CanPairRow{"ALetter", QStringLiteral("12345a"), std::nullopt, false},
                      CanPairRow{"Empty", QString(), std::nullopt, false},
                      CanPairRow{"AfterWrongCode", QStringLiteral("123 456"), PairingError::Case::wrongCode, true},
                      CanPairRow{"AfterNoMac", QStringLiteral("654321"), PairingError::Case::noMacShowingCode, true},
                      CanPairRow{"AfterFailure", QStringLiteral("654321"), PairingError::Case::failed, true}),
    RowName());

TEST_F(PairModel, AfterPairingTypingChangesNothingAndPairIsRefused)
{
    model->setTypedCode(QStringLiteral("123456"));
    joiner->gate.open();
    // The default outcome pairs with "Side B".
    test::await(model->pair());
    ASSERT_EQ(model->enterState().kind, Enter::paired);
    model->setTypedCode(QStringLiteral("654321"));
    EXPECT_EQ(model->enterState().kind, Enter::paired);
    EXPECT_FALSE(model->canPair());
    test::await(model->pair());
    // The refused pair() must not reach the joiner, so only the first code was recorded.
    EXPECT_EQ(joiner->codes.size(), 1);
}

// Done and Cancel stop a running join at once (the joiner saves nothing after its cancel), and the
// join's outcome, whenever it comes, is dropped. Closing the window deletes the model, which stops
// the join too (AModelDroppedUnderPendingCallsIsNotTouched).
struct StopRow {
    const char *name;
    // Names the row's test.
    std::function<void(PairViewModel &)> act;
    // How many times the close callback must have run after act.
    int closes;
};

class PairModelStop : public PairModel, public ::testing::WithParamInterface<StopRow>
{
};

TEST_P(PairModelStop, StopsTheJoinBeforeItCanSave)
{
    model->setTypedCode(QStringLiteral("123456"));
    auto task = model->pair();
    ASSERT_EQ(model->enterState().kind, Enter::pairing);
    GetParam().act(*model);
    // Checked before the gate opens, so the stop must reach the joiner synchronously within act.
    EXPECT_EQ(joiner->cancels, 1) << "the join was not stopped at once";
    EXPECT_EQ(closes, GetParam().closes);
    const PairEnterState stopped = model->enterState();
    // At the join's start, FakeJoiner recorded cancels as 0, and the stop made it 1. Once the gate
    // opens, the join throws PairingError(cancelled) and never returns this "Late" Mac. Neither
    // outcome may change the stopped state.
    joiner->outcome = PairedMac{QStringLiteral("ID"), QStringLiteral("Late")};
    joiner->gate.open();
    test::await(std::move(task));
    EXPECT_EQ(model->enterState(), stopped);
}

// Both Done and Cancel stop the join and close the window once.
INSTANTIATE_TEST_SUITE_P(Rows, PairModelStop,
                         ::testing::Values(StopRow{"Done", [](PairViewModel &m) { m.done(); }, 1},
                                           StopRow{"Cancel", [](PairViewModel &m) { m.cancel(); }, 1}),
                         RowName());

TEST_F(PairModel, AJoinKeepsRunningAcrossTabSwitches)
{
    model->select(Tab::enterCode);
    model->setTypedCode(QStringLiteral("123456"));
    auto task = model->pair();
    model->select(Tab::showCode);
    joiner->gate.open();
    test::await(std::move(task));
    // Switching to the show tab and back must not cancel the join, which then pairs with the
    // default "Side B".
    EXPECT_EQ(joiner->cancels, 0);
    EXPECT_EQ(model->enterState(), PairEnterState::paired(QStringLiteral("Side B")));
}

// The window closes and its model goes while a host start and a join are suspended: their
// coroutines end without touching the model, and host and joiner live until their calls end.
TEST_F(PairModel, AModelDroppedUnderPendingCallsIsNotTouched)
{
    // open() starts the first host. The tab switches cancel it and, back on the show tab, a second
    // host may start while the join is pending.
    model->open();
    model->select(Tab::enterCode);
    model->select(Tab::showCode);
    model->setTypedCode(QStringLiteral("123456"));
    auto join = model->pair();
    // Only weak references are kept after the fixture drops its own. Whether a host is still alive
    // then shows who else holds it.
    std::vector<std::weak_ptr<FakeHost>> held(hosts.begin(), hosts.end());
    hosts.clear();
    // Deleting the model must stop the join at once; FakeJoiner counts both cancel() and abandon()
    // as a cancel.
    model.reset();
    EXPECT_EQ(joiner->cancels, 1);
    for (const std::weak_ptr<FakeHost> &host : held) {
        // Each host's pending start must keep it alive until the start ends.
        ASSERT_FALSE(host.expired()) << "a host went while its start was suspended";
        EXPECT_EQ(host.lock()->cancels, 1) << "a host still hosts after its window went";
        // Opening each gate lets the suspended start finish, after which nothing may still hold
        // the host.
        host.lock()->gate.open();
    }
    joiner->gate.open();
    test::await(std::move(join));
    settle();
    for (const std::weak_ptr<FakeHost> &host : held)
        EXPECT_TRUE(host.expired());
}

} // namespace
} // namespace kelvandrum
