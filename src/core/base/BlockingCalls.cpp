#include "base/BlockingCalls.h"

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

} // namespace kelvandrum::BlockingCalls
