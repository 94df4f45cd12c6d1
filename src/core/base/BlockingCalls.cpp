#include "base/BlockingCalls.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kelvandrum::BlockingCalls {

namespace {

// The pools live for the whole process and are never destroyed: a pool's destructor waits for its
// threads, and a D-Bus call waiting for an unlock or a tool that never ends must not hold up exit.
QThreadPool *makePool(int threads)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    return pool;
}

} // namespace

QThreadPool &keyStorePool()
{
    static QThreadPool *const pool = makePool(2);
    return *pool;
}

QThreadPool &toolPool()
{
    static QThreadPool *const pool = makePool(4);
    return *pool;
}

QThreadPool &historyPool()
{
    static QThreadPool *const pool = makePool(3);
    return *pool;
}

QStringList waitForEveryPool(QDeadlineTimer deadline)
{
    const std::pair<QThreadPool *, const char *> pools[] = {{QThreadPool::globalInstance(), "global pool"},
                                                            {&keyStorePool(), "key-store pool"},
                                                            {&toolPool(), "tool pool"},
                                                            {&historyPool(), "history pool"}};
    QStringList busy;
    for (const auto &[pool, name] : pools) {
        // One deadline for all: a pool waited for after another gets only the time left.
        if (!pool->waitForDone(int(std::min<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max()))))
            busy.append(QString::fromLatin1(name));
    }
    return busy;
}

} // namespace kelvandrum::BlockingCalls
