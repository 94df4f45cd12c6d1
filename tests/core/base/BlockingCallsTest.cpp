/*
 * Checks the BlockingCalls helpers that run blocking work on three dedicated thread pools (key
 * store, tool and history), kept apart from Qt's global pool. The tests use FilledPool to keep one
 * pool busy for as long as the object lives, then show that work sent to the other pools still
 * finishes. They also show that onKeyStorePool runs its call off the awaiting thread and resumes
 * that thread with the value or with the very KeyStoreError thrown. Finally, waitForEveryPool
 * spends one shared deadline on all pools and names the ones still busy.
 */
#include "base/BlockingCalls.h"

#include "base/KeyStore.h"
#include "base/ToolRunner.h"

#include "FailingKeyStore.h"
#include "FilledPool.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "TestAsync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace kelvandrum;
using kelvandrum::test::await;
using kelvandrum::test::FilledPool;

namespace {

// Ten-second bound passed to await in the pool test, far above what an echo or an in-memory lookup
// needs.
constexpr std::chrono::seconds guard{10};

// Which pool a test row keeps busy.
enum class Filled { global, tool, keyStore, history };

struct PoolCase {
    const char *name;
    Filled filled;
};

// Maps a row to its pool; the return after the switch is reached only by a value outside the four
// enumerators.
QThreadPool &poolOf(Filled filled)
{
    switch (filled) {
    case Filled::global: return *QThreadPool::globalInstance();
    case Filled::tool: return BlockingCalls::toolPool();
    case Filled::keyStore: return BlockingCalls::keyStorePool();
    case Filled::history: return BlockingCalls::historyPool();
    }
    return *QThreadPool::globalInstance();
}

class PoolsOfTheirOwn : public ::testing::TestWithParam<PoolCase>
{
};

// A stuck call on one pool (a keyring waiting for an unlock, a tool that never ends, a long PNG
// check on Qt's global pool) holds up nothing on the others.
TEST_P(PoolsOfTheirOwn, aFilledPoolHoldsUpNoOtherKind)
{
    const Filled filled = GetParam().filled;
    // blocked lives until the test body ends, so both awaits below run while that pool is full.
    FilledPool blocked(poolOf(filled));

    // The check that would need the filled pool itself is skipped, since it could only wait. In
    // the global row both checks run, which shows neither depends on Qt's global pool.
    if (filled != Filled::keyStore) {
        MemoryKeyStore store;
        store.save(QByteArray("k"), QStringLiteral("mac"));
        const std::optional<QByteArray> key =
            await(onKeyStorePool<std::optional<QByteArray>>([&store] { return store.key(QStringLiteral("mac")); }),
                  guard);
        EXPECT_EQ(key, QByteArray("k"));
    }
    if (filled != Filled::tool) {
        // /bin/echo with the argument "ran" exits with 0 and prints "ran\n", which is what the
        // ToolResult is compared against.
        const ToolResult result = await(ToolRunner::runOnToolPool(QStringLiteral("/bin/echo"), {QStringLiteral("ran")}),
                                        guard);
        EXPECT_EQ(result, (ToolResult{0, QStringLiteral("ran\n"), false}));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PoolsOfTheirOwn,
                         ::testing::Values(PoolCase{"globalPoolFilled", Filled::global},
                                           PoolCase{"toolPoolFilled", Filled::tool},
                                           PoolCase{"keyStorePoolFilled", Filled::keyStore},
                                           PoolCase{"historyPoolFilled", Filled::history}),
                         RowName{});

TEST(BlockingCalls, theCallRunsOffTheAwaitingThreadWhichResumesWithTheValue)
{
    QThread *const main = QThread::currentThread();
    QThread *ranOn = nullptr;
    QThread *resumedOn = nullptr;
    // The coroutine records which thread the call ran on and which thread the code after co_await
    // resumed on.
    const int value = await([&]() -> QCoro::Task<int> {
        std::function<int()> call = [&ranOn] {
            ranOn = QThread::currentThread();
            return 42;
        };
        const int result = co_await onKeyStorePool<int>(call);
        resumedOn = QThread::currentThread();
        co_return result;
    }());
    EXPECT_EQ(value, 42);
    EXPECT_NE(ranOn, nullptr);
    EXPECT_NE(ranOn, main);
    // Resuming on the test's own thread means the caller never sees its code continue on a pool
    // thread.
    EXPECT_EQ(resumedOn, main);
}

TEST(BlockingCalls, aStoreErrorReachesTheAwaiterAsItself)
{
    // FailingKeyStore throws from its calls, so the error must cross from the pool thread to the
    // awaiter.
    test::FailingKeyStore failing;
    try {
        await(onKeyStorePool<std::optional<QByteArray>>([&failing] { return failing.key(QStringLiteral("mac")); }));
        ADD_FAILURE() << "no error";
    } catch (const KeyStoreError &error) {
        // Comparing the case and the status (-1) shows the original error arrives intact, not a
        // generic one.
        EXPECT_EQ(error, KeyStoreError(KeyStoreError::Case::readFailed, -1));
    }
    // The void form of onKeyStorePool must pass errors on as well.
    EXPECT_THROW(await(onKeyStorePool<void>([&failing] { failing.remove(QStringLiteral("mac")); })), KeyStoreError);
}

// At exit one wait covers every pool with one deadline: the pools still busy when it passes are
// named, and a second busy pool gets no time of its own (two waits one after the other would
// take twice the deadline).
TEST(BlockingCalls, oneDeadlineCoversEveryPoolAndTheBusyOnesAreNamed)
{
    // Nothing queued yet, so every pool is idle and no name comes back.
    EXPECT_TRUE(BlockingCalls::waitForEveryPool(QDeadlineTimer(10'000)).isEmpty());

    // The three dedicated pools are filled; the global pool is not among those waited for here.
    auto keyStoreFilled = std::make_unique<FilledPool>(BlockingCalls::keyStorePool());
    auto toolFilled = std::make_unique<FilledPool>(BlockingCalls::toolPool());
    auto historyFilled = std::make_unique<FilledPool>(BlockingCalls::historyPool());
    QElapsedTimer waited;
    waited.start();
    // With one shared 2000 ms deadline the wait takes about 2000 ms. Separate waits would take
    // about 6000 ms, which the upper bound of 3800 rules out. The names come in key-store, tool,
    // history order.
    const QStringList busy = BlockingCalls::waitForEveryPool(QDeadlineTimer(2'000));
    const qint64 elapsed = waited.elapsed();

    EXPECT_EQ(busy, (QStringList{QStringLiteral("key-store pool"), QStringLiteral("tool pool"),
                                 QStringLiteral("history pool")}));
    EXPECT_GE(elapsed, 1'900);
    EXPECT_LT(elapsed, 3'800);

    // Freeing two pools leaves only the key-store pool busy, so a 500 ms wait names just that one.
    historyFilled.reset();
    toolFilled.reset();
    EXPECT_EQ(BlockingCalls::waitForEveryPool(QDeadlineTimer(500)), QStringList{QStringLiteral("key-store pool")});
    keyStoreFilled.reset();
    EXPECT_TRUE(BlockingCalls::waitForEveryPool(QDeadlineTimer(10'000)).isEmpty());
}

} // namespace
