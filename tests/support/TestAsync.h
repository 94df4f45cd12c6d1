#pragma once

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <QtGlobal>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvandrum::test {

namespace detail {
// QCoro's waitFor never finishes a task that throws; catch here and rethrow in the test body.
template<typename T>
QCoro::Task<std::pair<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>, std::exception_ptr>>
settled(QCoro::Task<T> task)
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value = true;
        } else {
            value = co_await std::move(task);
        }
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::make_pair(std::move(value), error);
}
} // namespace detail

// Drives a coroutine to its end from a test body, running the event loop meanwhile, and gives its
// value or rethrows its exception. A task that hangs past the guard aborts the test binary with a
// clear message instead of stalling ctest.
template<typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds guard = std::chrono::seconds(20))
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { qFatal("test guard time-out: a coroutine did not finish"); });
    watchdog.start(guard);
    auto [value, error] = QCoro::waitFor(detail::settled(std::move(task)));
    watchdog.stop();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// Runs the event loop until the predicate holds or the time is up; gives the predicate's last value.
template<typename Pred>
bool spinUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(limit);
    // The tick wakes the waiting loop so the predicate is checked again without spinning the CPU.
    QTimer tick;
    tick.start(5);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets what is already queued run (queued reports, coroutines resumed by a signal, repaints),
// without waiting for anything new.
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace kelvandrum::test
