/*
 * Checks that a keeper of started coroutine tasks holds each one while it runs, counts it in
 * running(), and lets it go once it ends, whether it returns, throws or outlives the keeper. Each
 * task takes a shared_ptr token into its frame while the test keeps only a weak_ptr, so the weak
 * pointer expires exactly when the frame is destroyed.
 */
#include "link/TaskKeeper.h"

#include "FakePorts.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// Holds `token` in its frame while it runs, so a test sees when the frame is freed.
QCoro::Task<void> waitAt(Gate *door, std::shared_ptr<int> token, bool thenThrow = false)
{
    co_await door->pass();
    ++*token;
    // Ending with an exception checks that a failed task is released like one that returned.
    if (thenThrow)
        throw std::runtime_error("failed");
}

TEST(TaskKeeper, HoldsRunningTasksAndLetsEachGoOnceEnded)
{
    TaskKeeper keeper;
    Gate first(false);
    Gate second(false);
    auto one = std::make_shared<int>(0);
    auto two = std::make_shared<int>(0);
    const std::weak_ptr<int> oneFrame = one;
    const std::weak_ptr<int> twoFrame = two;
    // The token is moved in, so the frame holds the only strong copy and twoFrame/oneFrame track
    // the frame alone.
    keeper.keep(waitAt(&first, std::move(one)));
    keeper.keep(waitAt(&second, std::move(two), true));
    EXPECT_EQ(keeper.running(), 2);

    // One ends with an exception: only that one stops, and its frame is freed.
    second.open();
    EXPECT_TRUE(spinUntil([&] { return twoFrame.expired(); }));
    EXPECT_EQ(keeper.running(), 1);
    EXPECT_FALSE(oneFrame.expired());

    first.open();
    EXPECT_TRUE(spinUntil([&] { return oneFrame.expired(); }));
    EXPECT_EQ(keeper.running(), 0);
}

TEST(TaskKeeper, ATaskThatEndedAlreadyIsNotHeld)
{
    TaskKeeper keeper;
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> frame = token;
    // With no suspension point this coroutine has finished before keep returns, so its frame is
    // expected gone without any spinning.
    keeper.keep([](std::shared_ptr<int> t) -> QCoro::Task<void> {
        ++*t;
        co_return;
    }(std::move(token)));
    EXPECT_TRUE(frame.expired());
    EXPECT_EQ(keeper.running(), 0);
}

TEST(TaskKeeper, TasksStillRunningOutliveTheirKeeperAndThenFreeThemselves)
{
    Gate door(false);
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> frame = token;
    {
        TaskKeeper keeper;
        // A copy, not a move: the test reads the count through token after the keeper is gone.
        keeper.keep(waitAt(&door, token));
    }
    // The keeper is destroyed but the task is still suspended at the gate, so it has not counted
    // yet.
    EXPECT_EQ(*token, 0);
    door.open();
    EXPECT_TRUE(spinUntil([&] { return *token == 1; }));
    // Once the test drops its copy, the frame holds the last one, and its expiry shows the task
    // freed itself.
    token.reset();
    EXPECT_TRUE(spinUntil([&] { return frame.expired(); }));
}

} // namespace
