#include "shell/IconStateModel.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace kelvandrum;

namespace {

// Records every report with the thread it arrived on.
struct Reports {
    QList<IconState> states;
    bool allOnMainThread = true;

    std::function<void(IconState)> sink()
    {
        return [this](IconState state) {
            states.append(state);
            allOnMainThread = allOnMainThread && QThread::currentThread() == qApp->thread();
        };
    }
};

void deliverQueuedReports()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

TEST(IconStateModelTest, IdleShowsWhetherAComputerIsPairedAndReportsAgainWhenThatChanges)
{
    std::atomic<bool> paired = false;
    Reports reports;
    IconStateModel model([&paired] { return paired.load(); }, reports.sink());
    EXPECT_TRUE(reports.states.isEmpty());
    EXPECT_EQ(model.current(), IconState::unpaired);

    paired = true;
    model.pairingChanged();
    EXPECT_EQ(reports.states, QList<IconState>{IconState::idle});
}

TEST(IconStateModelTest, ResultsShowWhateverThePairing)
{
    Reports reports;
    IconStateModel model([] { return false; }, reports.sink());
    model.set(FlowIcon::sending);
    model.set(FlowIcon::sent);
    model.set(FlowIcon::failed);
    model.set(FlowIcon::idle);
    const QList<IconState> expected{IconState::sending, IconState::sent, IconState::failed, IconState::unpaired};
    EXPECT_EQ(reports.states, expected);
}

TEST(IconStateModelTest, ReportsNeverHoldTheLock)
{
    std::unique_ptr<IconStateModel> model;
    QList<IconState> readBack;
    // Reading the model from inside a report would deadlock if the report were made under the lock.
    model = std::make_unique<IconStateModel>([] { return true; },
                                             [&](IconState) { readBack.append(model->current()); });
    model->set(FlowIcon::sent);
    std::thread worker([&] { model->set(FlowIcon::failed); });
    worker.join();
    deliverQueuedReports();
    EXPECT_EQ(readBack, (QList<IconState>{IconState::sent, IconState::failed}));
}

// The race that matters: a worker's report is overtaken by a newer one from another worker. Here
// the first worker is held inside the pairing question (where a report that fixed its look on the
// worker would already have read the flow) until the second worker's report is out.
TEST(IconStateModelTest, AnOvertakenReportStillEndsOnTheNewestState)
{
    std::promise<void> overtaken;
    std::shared_future<void> overtakenFuture = overtaken.get_future().share();
    std::atomic<std::thread::id> heldThread;
    Reports reports;
    IconStateModel model(
        [&] {
            if (std::this_thread::get_id() == heldThread.load())
                overtakenFuture.wait_for(std::chrono::seconds(5));
            return true;
        },
        reports.sink());
    std::thread first([&] {
        heldThread = std::this_thread::get_id();
        model.set(FlowIcon::sending);
    });
    std::thread second([&] {
        while (heldThread.load() == std::thread::id())
            std::this_thread::yield();
        model.set(FlowIcon::sent);
        overtaken.set_value();
    });
    second.join();
    first.join();
    deliverQueuedReports();
    ASSERT_FALSE(reports.states.isEmpty());
    EXPECT_EQ(reports.states.constLast(), IconState::sent);
    EXPECT_TRUE(reports.allOnMainThread);
}

// Two workers race their reports; whatever order they land in, the last look shown is the newest
// state, and every report reaches the main thread.
TEST(IconStateModelTest, RacingReportsFromWorkersEndOnTheNewestState)
{
    Reports reports;
    IconStateModel model([] { return true; }, reports.sink());
    for (int round = 0; round < 50; ++round) {
        std::thread sender([&] {
            for (int i = 0; i < 200; ++i)
                model.set(i % 2 ? FlowIcon::sending : FlowIcon::failed);
        });
        std::thread finisher([&] {
            for (int i = 0; i < 200; ++i)
                model.set(i % 2 ? FlowIcon::sent : FlowIcon::idle);
        });
        sender.join();
        finisher.join();
        deliverQueuedReports();
        ASSERT_FALSE(reports.states.isEmpty());
        ASSERT_EQ(reports.states.constLast(), model.current()) << "round " << round;
        reports.states.clear();
    }
    EXPECT_TRUE(reports.allOnMainThread);
}

TEST(IconStateModelTest, AReportQueuedForAModelThatIsGoneIsDropped)
{
    Reports reports;
    auto model = std::make_unique<IconStateModel>([] { return true; }, reports.sink());
    std::thread worker([&] { model->set(FlowIcon::sent); });
    worker.join();
    model.reset();
    deliverQueuedReports();
    EXPECT_TRUE(reports.states.isEmpty());
}

} // namespace
