#include "transfer/ScreenshotSender.h"

#include "base/BlockingCalls.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "link/FrameCodec.h"
#include "link/MacFinding.h"
#include "link/SecureConnection.h"
#include "transfer/TransferMessages.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace kelvandrum::ScreenshotSender {

namespace {

std::chrono::milliseconds toMilliseconds(double seconds)
{
    return std::chrono::milliseconds(qint64(std::ceil(std::max(seconds, 0.0) * 1000.0)));
}

// Resumes the one coroutine that waits on it, from the event loop, when poked or when the wait's
// time runs out; the waiter then looks at what changed. Lives in that coroutine's frame.
class Wakeup final
{
public:
    Wakeup()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { resume(); });
    }
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    void poke() { resume(); }

    struct Awaiter {
        Wakeup *wakeup;
        std::optional<std::chrono::milliseconds> time;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            wakeup->m_handle = handle;
            if (time)
                wakeup->m_timer.start(*time);
        }
        void await_resume() const {}
    };
    // Without a time the wait ends only when poked.
    Awaiter wait(std::optional<std::chrono::milliseconds> time = std::nullopt) { return Awaiter{this, time}; }

private:
    void resume()
    {
        m_timer.stop();
        if (!m_handle)
            return;
        QMetaObject::invokeMethod(&m_context, [handle = std::exchange(m_handle, {})] { handle.resume(); },
                                  Qt::QueuedConnection);
    }

    QObject m_context;
    QTimer m_timer;
    std::coroutine_handle<> m_handle;
};

// What the payload write and the answer read, running side by side, have come to.
struct Exchange {
    bool payloadDone = false;
    bool payloadFailed = false;
    bool answerDone = false;
    std::optional<ScreenshotAnswer> answer; // none: no readable answer
    Wakeup wakeup;
};

QCoro::Task<void> writePayload(SecureConnection *connection, QByteArray data, double timeout, Exchange *exchange)
{
    bool failed = false;
    try {
        QCoro::Task<void> writing = connection->sendBytes(std::move(data), timeout);
        co_await std::move(writing);
    } catch (...) {
        failed = true;
    }
    exchange->payloadDone = true;
    exchange->payloadFailed = failed;
    exchange->wakeup.poke();
}

QCoro::Task<void> readAnswer(SecureConnection *connection, double timeout, Exchange *exchange)
{
    std::optional<ScreenshotAnswer> answer;
    try {
        QCoro::Task<QByteArray> reading = connection->receiveFrameData(timeout);
        const QByteArray frame = co_await std::move(reading);
        answer = ScreenshotAnswer::fromJson(FrameCodec::decodeObject(frame));
    } catch (...) {
        answer.reset();
    }
    exchange->answerDone = true;
    exchange->answer = std::move(answer);
    exchange->wakeup.poke();
}

} // namespace

QCoro::Task<void> sendToPairedMac(QByteArray data, SentKind kind, SettingsStore &settings, KeyStore &keys,
                                  MacFinding &finder, double findTimeout, double timeout)
{
    const std::optional<PairedMac> pairedMac = settings.pairedMac();
    if (!pairedMac) {
        qCCritical(lcSend, "not sent: no paired Mac");
        throw TransferError(TransferError::Case::notPaired);
    }

    std::optional<QByteArray> key;
    try {
        QCoro::Task<std::optional<QByteArray>> reading = onKeyStorePool<std::optional<QByteArray>>(
            [&keys, account = pairedMac->id] { return keys.key(account); });
        key = co_await std::move(reading);
    } catch (...) {
        key.reset(); // a store that fails counts as a missing key
    }
    if (!key) {
        qCCritical(lcSend, "not sent: no key for the paired Mac");
        throw TransferError(TransferError::Case::notPaired);
    }

    const QString ownID = settings.deviceID();

    QCoro::Task<std::optional<FoundMac>> finding = finder.find(pairedMac->id, findTimeout);
    const std::optional<FoundMac> found = co_await std::move(finding);
    if (!found) {
        qCCritical(lcSend, "not sent: the paired Mac was not found");
        throw TransferError(TransferError::Case::notFound);
    }

    QCoro::Task<void> sending = send(std::move(data), kind, found->endpoints, *std::move(key), ownID, timeout);
    co_await std::move(sending);
}

QCoro::Task<void> send(QByteArray data, SentKind kind, Endpoint to, QByteArray key, QString fromID, double timeout)
{
    return send(std::move(data), kind, QList<Endpoint>{to}, std::move(key), std::move(fromID), timeout);
}

QCoro::Task<void> send(QByteArray data, SentKind kind, QList<Endpoint> to, QByteArray key, QString fromID,
                       double timeout)
{
    QElapsedTimer clock;
    clock.start();
    const auto remaining = [&clock, timeout] { return timeout - double(clock.nsecsElapsed()) / 1e9; };
    const auto stepTime = [&remaining] { return std::max(remaining(), stepFloorSeconds); };
    const QByteArray kindText = SentKinds::rawValue(kind).toUtf8();
    const qint64 byteCount = data.size();

    // The addresses are raced in the staggered way, each within the connect time-out and all within
    // the send's deadline: an address that no longer answers costs a moment, not the send.
    std::unique_ptr<SecureConnection> connection;
    try {
        QCoro::Task<std::unique_ptr<SecureConnection>> connecting =
            SecureConnection::connect(std::move(to), key, AppInfo::connectTimeout, stepTime(),
                                      SecureConnection::AfterHandshakeFailure::tryOthers);
        connection = co_await std::move(connecting);
    } catch (...) {
        connection.reset();
    }
    if (!connection) {
        qCCritical(lcSend, "send failed: could not connect");
        throw TransferError(TransferError::Case::unreachable);
    }

    bool headerSent = false;
    try {
        const ScreenshotHeader header{1, SentKinds::rawValue(kind), byteCount, fromID};
        const QJsonObject json = header.toJson();
        QCoro::Task<void> sendingHeader = connection->sendFrame(json, stepTime());
        co_await std::move(sendingHeader);
        headerSent = true;
    } catch (...) {
        headerSent = false;
    }
    if (!headerSent) {
        qCCritical(lcSend, "send failed: could not send the header");
        connection->close();
        throw TransferError(TransferError::Case::unreachable);
    }

    // The answer is read from now on: a refusal can come while the payload is still on its way.
    Exchange exchange;
    QCoro::Task<void> answerRead = readAnswer(connection.get(), stepTime(), &exchange);
    QCoro::Task<void> payloadWrite = writePayload(connection.get(), std::move(data), stepTime(), &exchange);

    while (!exchange.answerDone && !exchange.payloadDone)
        co_await exchange.wakeup.wait();
    if (!exchange.answerDone && exchange.payloadFailed) {
        // Whatever the receiver said before it stopped reading is on its way or already here.
        const double grace = std::min(stepTime(), answerAfterFailedPayloadSeconds);
        co_await exchange.wakeup.wait(toMilliseconds(grace));
        if (!exchange.answerDone)
            connection->close(); // ends the read at once
    }
    while (!exchange.answerDone)
        co_await exchange.wakeup.wait();

    const bool refusal = exchange.answer && !exchange.answer->ok;
    if (refusal && !exchange.payloadDone) {
        // The rest of the payload is of no use to anyone: cut it off instead of letting it drain.
        connection.reset();
    } else if (!exchange.answer) {
        connection->close();
    }
    // An accepting answer waits for the write's own outcome, which is what decides.
    while (!exchange.payloadDone)
        co_await exchange.wakeup.wait();
    co_await std::move(payloadWrite);
    co_await std::move(answerRead);
    if (connection)
        connection->close();

    if (!exchange.answer) {
        qCCritical(lcSend, "send failed: no answer");
        throw TransferError(TransferError::Case::unreachable);
    }
    if (!exchange.answer->ok) {
        const RefusalReason reason = RefusalReasons::fromReason(exchange.answer->reason);
        qCCritical(lcSend, "the paired Mac refused the %s: %s", kindText.constData(),
                   qUtf8Printable(RefusalReasons::describe(reason)));
        throw TransferError::refused(reason);
    }
    if (exchange.payloadFailed)
        throw TransferError(TransferError::Case::unreachable);
    qCInfo(lcSend, "sent a %s, %lld bytes, %s s", kindText.constData(), static_cast<long long>(byteCount),
           Log::seconds(double(clock.nsecsElapsed()) / 1e9).constData());
}

} // namespace kelvandrum::ScreenshotSender
