#pragma once

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <QtGlobal>

#include <chrono>
#include <type_traits>
#include <utility>

namespace kelvandrum::test {

// Drives a coroutine to its end from a test body, running the event loop meanwhile. A task that
// hangs past the guard aborts the test binary with a clear message instead of stalling ctest.
template<typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds guard = std::chrono::seconds(20))
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { qFatal("test guard time-out: a coroutine did not finish"); });
    watchdog.start(guard);
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(std::move(task));
    } else {
        return QCoro::waitFor(std::move(task));
    }
}

// Runs the event loop until the predicate holds or the time is up; gives the predicate's last value.
template<typename Pred>
bool spinUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(limit);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace kelvandrum::test
