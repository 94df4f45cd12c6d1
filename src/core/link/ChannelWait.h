#pragma once

#include "link/SecureConnection.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <coroutine>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace kelvandrum {

// Suspends a coroutine of the link until `verdict` has an answer or the time is up (then it gives
// none). The verdict is asked when the wait begins and again after each watched signal, from the
// event loop rather than inside the signal: a socket in the middle of its own work (a TLS socket
// reports plain bytes as written before it has moved their encrypted form on) is only judged once
// it is done. The coroutine too is resumed from the event loop, so it may close or destroy the
// socket. A OneShot decides between the signals and the timer; whatever comes later is dropped.
// Lives in the coroutine frame for one co_await; internal to the channel and the listener.
template<typename Result>
class ChannelWait final
{
public:
    // Seconds as a timer interval: negative or NaN is 0 (the timer fires on the next turn of the
    // event loop), large values are capped at what a QTimer holds.
    static std::chrono::milliseconds duration(double seconds)
    {
        if (!(seconds > 0))
            return std::chrono::milliseconds(0);
        const double ms = std::ceil(seconds * 1000.0);
        const double cap = double(std::numeric_limits<int>::max());
        return std::chrono::milliseconds(qint64(ms < cap ? ms : cap));
    }

    ChannelWait(std::function<std::optional<Result>()> verdict, std::chrono::milliseconds time)
        : m_verdict(std::move(verdict))
        , m_time(time)
    {
        m_timer.setSingleShot(true);
        // A deadline must not pass early: a coarse timer may fire up to 5% before its time.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { finish(std::nullopt); });
    }
    ChannelWait(const ChannelWait &) = delete;
    ChannelWait &operator=(const ChannelWait &) = delete;

    template<typename Sender, typename Signal>
    void watch(Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_context, [this] { checkLater(); });
    }

    // What a coroutine awaits: `co_await wait.outcome()`. The wait itself stays in place.
    struct Awaiter {
        ChannelWait *wait;
        // Always suspends: even a verdict that is ready at once resumes from the event loop, so a
        // reader whose bytes are already waiting still lets timers and other connections have a
        // turn between chunks.
        bool await_ready()
        {
            wait->check();
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle)
        {
            wait->m_handle = handle;
            if (wait->m_shot.used())
                QMetaObject::invokeMethod(&wait->m_context, [handle] { handle.resume(); }, Qt::QueuedConnection);
            else
                wait->m_timer.start(wait->m_time);
        }
        std::optional<Result> await_resume() { return std::move(wait->m_result); }
    };
    Awaiter outcome() { return Awaiter{this}; }

private:
    void check()
    {
        if (m_shot.used())
            return;
        if (std::optional<Result> result = m_verdict())
            finish(std::move(result));
    }
    void checkLater()
    {
        if (m_checkPosted || m_shot.used())
            return;
        m_checkPosted = true;
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_checkPosted = false;
                check();
            },
            Qt::QueuedConnection);
    }
    void finish(std::optional<Result> result)
    {
        if (!m_shot.claim())
            return;
        m_result = std::move(result);
        m_timer.stop();
        if (m_handle)
            QMetaObject::invokeMethod(&m_context, [handle = m_handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    std::function<std::optional<Result>()> m_verdict;
    std::chrono::milliseconds m_time;
    OneShot m_shot;
    bool m_checkPosted = false;
    std::optional<Result> m_result;
    std::coroutine_handle<> m_handle;
    QObject m_context;
    QTimer m_timer;
};

} // namespace kelvandrum
