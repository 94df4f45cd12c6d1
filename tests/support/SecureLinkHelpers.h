#pragma once

#include "link/SecureConnection.h"
#include "link/SecureListener.h"
#include "TestAsync.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvandrum::test {

// The result of a channel operation as a value, so a test body can look at a failure: awaiting a
// task that throws would otherwise never finish.
template<typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<SecureChannelError::Case> error;
};
template<>
struct Outcome<void> {
    bool done = false;
    std::optional<SecureChannelError::Case> error;
};

template<typename T>
QCoro::Task<Outcome<T>> captured(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.done = true;
        } else {
            outcome.value = co_await std::move(task);
        }
    } catch (const SecureChannelError &error) {
        outcome.error = error.kind();
    }
    co_return outcome;
}

// Runs the task to its end from a test body and gives its outcome.
template<typename T>
Outcome<T> outcomeOf(QCoro::Task<T> task, std::chrono::milliseconds guard = std::chrono::seconds(20))
{
    return await(captured(std::move(task)), guard);
}

// A secure listener on 127.0.0.1 that keeps every connection it hands out, notes when the first
// came, and counts the failed handshakes it reports.
class LocalListener final
{
public:
    explicit LocalListener(QByteArray key, double handshakeTimeout = 5.0, int maxPendingHandshakes = 32)
        : listener(
              std::move(key), std::nullopt, nullptr,
              [this](std::unique_ptr<SecureConnection> connection) {
                  if (!firstAcceptedAt)
                      firstAcceptedAt = std::chrono::steady_clock::now();
                  accepted.push_back(std::move(connection));
              },
              [this] { ++failedHandshakes; }, QHostAddress(QHostAddress::LocalHost), handshakeTimeout,
              maxPendingHandshakes)
    {
    }

    quint16 start()
    {
        port = await(listener.start(0));
        return port;
    }
    Endpoint endpoint() const { return Endpoint{QHostAddress(QHostAddress::LocalHost), port}; }

    // The oldest connection handed out and not yet taken; none if none comes within the limit.
    std::unique_ptr<SecureConnection> take(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (!spinUntil([this] { return !accepted.empty(); }, limit))
            return nullptr;
        std::unique_ptr<SecureConnection> connection = std::move(accepted.front());
        accepted.erase(accepted.begin());
        return connection;
    }

    std::vector<std::unique_ptr<SecureConnection>> accepted;
    std::optional<std::chrono::steady_clock::time_point> firstAcceptedAt;
    int failedHandshakes = 0;
    quint16 port = 0;
    SecureListener listener;
};

} // namespace kelvandrum::test
