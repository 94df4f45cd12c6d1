#pragma once

#include <QDeadlineTimer>
#include <QFuture>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>
#include <utility>

// Calls that wait on another process (the Secret Service over D-Bus, a tool, an X server) run on
// pools of their own, never on the main thread and never on Qt's global pool: there a stuck call
// would starve the PNG checks and file writes that share it, and they would starve each other.
namespace kelvandrum {

namespace BlockingCalls {

// Key-store calls. Two threads: calls are short unless the keyring waits for the user, and then
// the next call would wait for the same unlock anyway.
QThreadPool &keyStorePool();
// Tool runs and display checks. A few threads, so one tool that never ends leaves room for others.
QThreadPool &toolPool();
// The history window's listings, thumbnails, previews and Copy checks. Three threads, apart from
// Qt's global pool, which the PNG checks of transfers use.
QThreadPool &historyPool();

// At exit: waits for the work on every pool the app uses (Qt's global pool, the key-store pool, the
// tool pool, the history pool) until one deadline shared by all. Gives the names of the pools still
// busy then ("global pool", "key-store pool", "tool pool", "history pool"), none when all are done.
QStringList waitForEveryPool(QDeadlineTimer deadline);

namespace detail {

template<typename T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Exceptions stay exceptions of their own type: QFuture would wrap a non-QException in
// QUnhandledException, so the call's outcome travels as a value and is rethrown by the awaiter.
template<typename T>
struct Outcome {
    std::optional<Value<T>> value;
    std::exception_ptr error;
};

template<typename T>
Outcome<T> runCaught(std::function<T()> call)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            call();
            outcome.value.emplace();
        } else {
            outcome.value.emplace(call());
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

} // namespace detail

// Runs `call` on `pool` and resumes the awaiting coroutine on its own thread (through its event
// loop) with the call's value, or rethrows the call's exception there. Whatever `call` captures by
// reference must outlive the task.
template<typename T>
QCoro::Task<T> onPool(QThreadPool &pool, std::function<T()> call)
{
    // A named future: GCC 12 mishandles a call with temporaries inside the co_await expression.
    QFuture<detail::Outcome<T>> running = QtConcurrent::run(&pool, &detail::runCaught<T>, std::move(call));
    detail::Outcome<T> outcome = co_await running;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace BlockingCalls

// The one way to await a key-store call (`KeyStore` blocks its caller):
//     const std::optional<QByteArray> key =
//         co_await onKeyStorePool<std::optional<QByteArray>>([&store, account] { return store.key(account); });
// A `KeyStoreError` thrown by the store is rethrown to the awaiting coroutine as itself.
template<typename T>
QCoro::Task<T> onKeyStorePool(std::function<T()> call)
{
    return BlockingCalls::onPool<T>(BlockingCalls::keyStorePool(), std::move(call));
}

// The same for tool runs and other waits on a child process or a display.
template<typename T>
QCoro::Task<T> onToolPool(std::function<T()> call)
{
    return BlockingCalls::onPool<T>(BlockingCalls::toolPool(), std::move(call));
}

} // namespace kelvandrum
