#pragma once

#include <QSemaphore>
#include <QThreadPool>

namespace kelvandrum::test {

// Fills every thread of a pool with a task that waits until released, so anything else queued on
// that pool waits in its queue too. Released at the latest when it goes.
class FilledPool
{
public:
    explicit FilledPool(QThreadPool &pool) : m_threads(pool.maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            pool.start([this] {
                m_started.release();
                m_release.acquire();
                m_ended.release();
            });
        }
        m_started.acquire(m_threads);
    }
    ~FilledPool() { release(); }
    FilledPool(const FilledPool &) = delete;
    FilledPool &operator=(const FilledPool &) = delete;

    // Lets the pool's threads go and waits until they have.
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_release.release(m_threads);
        m_ended.acquire(m_threads);
    }

private:
    int m_threads;
    bool m_released = false;
    QSemaphore m_started;
    QSemaphore m_release;
    QSemaphore m_ended;
};

} // namespace kelvandrum::test
