/*
 * Tests the model behind the tray icon's state. The model takes a pairing query and a report sink.
 * It works out the state from the last flow icon it was given and from the query, and reports only
 * after calls made after construction. `Reports` collects each reported state so a test can
 * compare the whole sequence.
 */
#include "shell/IconStateModel.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kelvandrum;

namespace {

// Records every report.
struct Reports {
    // Every state reported, in order.
    QList<IconState> states;

    std::function<void(IconState)> sink()
    {
        // The lambda captures `this`, so the `Reports` object must outlive the model it is given
        // to.
        return [this](IconState state) { states.append(state); };
    }
};

TEST(IconStateModelTest, IdleShowsWhetherAComputerIsPairedAndReportsAgainWhenThatChanges)
{
    bool paired = false;
    Reports reports;
    IconStateModel model([&paired] { return paired; }, reports.sink());
    // Construction computes a state but does not report it.
    EXPECT_TRUE(reports.states.isEmpty());
    EXPECT_EQ(model.current(), IconState::unpaired);

    paired = true;
    // The model does not poll the query; a change in pairing is picked up only when this is
    // called.
    model.pairingChanged();
    EXPECT_EQ(reports.states, QList<IconState>{IconState::idle});
}

TEST(IconStateModelTest, ResultsShowWhateverThePairing)
{
    Reports reports;
    IconStateModel model([] { return false; }, reports.sink());
    // Sending, sent and failed are reported whatever the pairing query says. Only the return to
    // idle consults it, and with it false that gives `unpaired`.
    model.set(FlowIcon::sending);
    model.set(FlowIcon::sent);
    model.set(FlowIcon::failed);
    model.set(FlowIcon::idle);
    const QList<IconState> expected{IconState::sending, IconState::sent, IconState::failed, IconState::unpaired};
    EXPECT_EQ(reports.states, expected);
}

// A report may read the model: it is made once the new state is in place.
TEST(IconStateModelTest, AReportReadsTheNewState)
{
    std::unique_ptr<IconStateModel> model;
    QList<IconState> readBack;
    // The sink reads the model through the pointer. This works because `model` is assigned before
    // the first `set`, and the sink is called only from `set`.
    model = std::make_unique<IconStateModel>([] { return true; },
                                             [&](IconState) { readBack.append(model->current()); });
    model->set(FlowIcon::sent);
    model->set(FlowIcon::failed);
    EXPECT_EQ(readBack, (QList<IconState>{IconState::sent, IconState::failed}));
}

} // namespace
