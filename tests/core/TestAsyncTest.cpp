#include "TestAsync.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using kelvandrum::test::await;

namespace {
QCoro::Task<int> answerLater(int value)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return value;
}

QCoro::Task<int> failLater()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw std::runtime_error("boom");
}
} // namespace

// The helper every coroutine test relies on: values come back and exceptions reach the test body
// instead of leaving the task unfinished.
TEST(TestAsync, givesValuesAndRethrowsFailures)
{
    EXPECT_EQ(await(answerLater(7)), 7);
    EXPECT_THROW(await(failLater()), std::runtime_error);
}
