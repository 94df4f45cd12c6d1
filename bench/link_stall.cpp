// Sends 50 MiB through a secure connection on 127.0.0.1, both ends in this process, once each way,
// while a 1 ms precise timer ticks on the same thread. Prints the longest gap between two ticks
// (the longest the event loop stood still) for each of five rounds, and their median beside the
// goal of 20 ms.

#include "link/SecureConnection.h"
#include "link/SecureListener.h"

#include "StallMeter.h"
#include "base/StartupSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace kelvandrum;

namespace {

constexpr qint64 payloadBytes = 50 * 1024 * 1024;
constexpr double goalMs = 20.0;
constexpr int rounds = 5;

// Carries the payload and gives what arrived, or none when the transfer failed.
QCoro::Task<std::optional<QByteArray>> carry(SecureConnection *from, SecureConnection *to, QByteArray payload)
{
    std::optional<QByteArray> received;
    try {
        QCoro::Task<void> send = from->sendBytes(payload, 120.0);
        received = co_await to->receiveBytes(payload.size(), 120.0);
        co_await std::move(send);
    } catch (const SecureChannelError &error) {
        std::fprintf(stderr, "transfer failed: %s\n", error.what());
        received.reset();
    }
    co_return received;
}

// One round: both directions; the longest stall over both, or none when a transfer failed.
QCoro::Task<std::optional<double>> oneRound(const Endpoint endpoint, const QByteArray key,
                                         std::vector<std::unique_ptr<SecureConnection>> *accepted)
{
    std::unique_ptr<SecureConnection> client;
    try {
        client = co_await SecureConnection::connect(endpoint, key, 10.0);
    } catch (const SecureChannelError &error) {
        std::fprintf(stderr, "connect failed: %s\n", error.what());
        co_return std::nullopt;
    }
    QElapsedTimer wait;
    wait.start();
    while (accepted->empty() && wait.elapsed() < 10'000) {
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(1);
        co_await pause;
    }
    if (accepted->empty())
        co_return std::nullopt;
    std::unique_ptr<SecureConnection> server = std::move(accepted->front());
    accepted->clear();

    QByteArray payload(payloadBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 131 + 17);

    // Only the transfers are measured, not the checks of what arrived.
    auto meter = std::make_unique<StallMeter>();
    const std::optional<QByteArray> there = co_await carry(client.get(), server.get(), payload);
    double longest = meter->longestMs();
    const bool thereOk = there == payload;
    meter = std::make_unique<StallMeter>();
    const std::optional<QByteArray> back = co_await carry(server.get(), client.get(), payload);
    longest = std::max(longest, meter->longestMs());
    const bool backOk = back == payload;
    meter.reset();
    client->close();
    server->close();
    if (!thereOk || !backOk)
        co_return std::nullopt;
    co_return longest;
}

} // namespace

int main(int argc, char **argv)
{
    kelvandrum::applyStartupSettings();
    QCoreApplication app(argc, argv);
    const QByteArray key(32, '\x5c');
    std::vector<std::unique_ptr<SecureConnection>> accepted;
    SecureListener listener(
        key, std::nullopt, nullptr,
        [&](std::unique_ptr<SecureConnection> connection) { accepted.push_back(std::move(connection)); }, nullptr,
        QHostAddress(QHostAddress::LocalHost));
    quint16 port = 0;
    try {
        port = QCoro::waitFor(listener.start(0));
    } catch (const SecureChannelError &error) {
        std::fprintf(stderr, "could not listen: %s\n", error.what());
        return 1;
    }
    const Endpoint endpoint{QHostAddress(QHostAddress::LocalHost), port};

    std::vector<double> stalls;
    for (int i = 0; i < rounds; ++i) {
        const std::optional<double> longest = QCoro::waitFor(oneRound(endpoint, key, &accepted));
        if (!longest)
            return 1;
        std::printf("round %d: longest stall %.1f ms\n", i + 1, *longest);
        stalls.push_back(*longest);
    }
    listener.stop();
    std::sort(stalls.begin(), stalls.end());
    const double median = stalls[stalls.size() / 2];
    std::printf("50 MiB each way through a secure connection: longest event-loop stall, median of %d rounds "
                "%.1f ms (goal: under %.0f ms) %s\n",
                rounds, median, goalMs, median < goalMs ? "met" : "NOT MET");
    return median < goalMs ? 0 : 2;
}
