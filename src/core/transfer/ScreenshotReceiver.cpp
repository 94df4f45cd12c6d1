#include "transfer/ScreenshotReceiver.h"

#include "base/BlockingCalls.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "link/Advertising.h"
#include "link/FrameCodec.h"
#include "link/SecureConnection.h"
#include "link/SecureListener.h"
#include "shots/ReceivedStore.h"
#include "transfer/TransferMessages.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace kelvandrum {

namespace {

// What a refused sender still writes is read and dropped in pieces of this size.
constexpr qint64 drainPieceBytes = 65'536;

// Well-formed UTF-8 as the standard defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut at the end. Checks in place, so a large text costs no copy.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        // Runs of ASCII, most of a typical text, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0; // overlong
            else if (c == 0xED)
                high = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90; // overlong
            else if (c == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= extra; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += extra + 1;
    }
    return true;
}

bool isText(const QByteArray &bytes)
{
    return !bytes.isEmpty() && isValidUtf8(bytes);
}

struct SaveOutcome {
    std::optional<QString> file;
    QString refusal; // a wire code when not saved
};

SaveOutcome saveOffThread(ReceivedStore store, QByteArray data)
{
    try {
        return SaveOutcome{store.save(data), QString()};
    } catch (const ScreenshotError &error) {
        return SaveOutcome{std::nullopt, error.reason()};
    } catch (...) {
        return SaveOutcome{std::nullopt, RefusalReasons::rawValue(RefusalReason::saveFailed)};
    }
}

ScreenshotAnswer refusal(RefusalReason reason)
{
    return ScreenshotAnswer{false, RefusalReasons::rawValue(reason)};
}

} // namespace

ScreenshotReceiver::ScreenshotReceiver(SettingsStore &settings, KeyStore &keys, const ReceivedStore &store,
                                       quint16 port, std::int64_t limit, Advertising *advertising, double ioTimeout,
                                       ReceivedHandler onReceived, QHostAddress address, int maxTransfers,
                                       QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keys(keys)
    , m_store(store)
    , m_port(port)
    , m_limit(limit)
    , m_advertising(advertising)
    , m_ioTimeout(ioTimeout)
    , m_onReceived(std::move(onReceived))
    , m_address(std::move(address))
    , m_maxTransfers(maxTransfers)
{
}

ScreenshotReceiver::~ScreenshotReceiver()
{
    if (m_listener)
        m_listener->stop();
    // Their coroutines wake, find the receiver gone and end without saving or answering.
    const QList<QPointer<SecureConnection>> connections = m_connections;
    for (const QPointer<SecureConnection> &connection : connections) {
        if (connection)
            connection->close();
    }
}

QString ScreenshotReceiver::computerName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("Mac") : name;
}

std::optional<quint16> ScreenshotReceiver::listeningPort() const
{
    if (!m_listener)
        return std::nullopt;
    return m_listener->port();
}

void ScreenshotReceiver::stop(bool forGood)
{
    if (forGood)
        m_stoppedForGood = true;
    // A start under way no longer listens when it ends.
    ++m_starts;
    closeListener();
}

void ScreenshotReceiver::closeListener()
{
    std::unique_ptr<SecureListener> listener = std::move(m_listener);
    if (listener)
        listener->stop();
}

QCoro::Task<ReceiverStart> ScreenshotReceiver::restart()
{
    return start();
}

QCoro::Task<ReceiverStart> ScreenshotReceiver::start()
{
    QPointer<ScreenshotReceiver> self(this);
    // The start begun last wins: one begun earlier that ends later (its key read took longer) must
    // not listen with a key that a new pairing has replaced meanwhile.
    const std::uint64_t start = ++m_starts;
    closeListener();
    if (m_stoppedForGood)
        co_return ReceiverStart::notStarted();

    const std::optional<PairedMac> pairedMac = m_settings.pairedMac();
    if (!pairedMac) {
        qCInfo(lcReceive, "not listening: no paired Mac");
        co_return ReceiverStart::notStarted();
    }

    std::optional<QByteArray> key;
    bool readFailed = false;
    try {
        QCoro::Task<std::optional<QByteArray>> reading = onKeyStorePool<std::optional<QByteArray>>(
            [&keys = m_keys, account = pairedMac->id] { return keys.key(account); });
        key = co_await std::move(reading);
    } catch (...) {
        readFailed = true;
    }
    if (!self || m_starts != start)
        co_return ReceiverStart::notStarted();
    if (readFailed) {
        qCCritical(lcReceive, "not listening: the key could not be read");
        co_return ReceiverStart::keyUnreadable();
    }
    if (!key) {
        qCCritical(lcReceive, "not listening: no key for the paired Mac");
        co_return ReceiverStart::notStarted();
    }

    std::optional<BonjourService> service;
    if (m_advertising) {
        const QString ownID = m_settings.deviceID();
        service = BonjourService{ownID, QString::fromLatin1(AppInfo::screenshotServiceType),
                                 {{QStringLiteral("id"), ownID}, {QStringLiteral("name"), computerName()}}};
    }
    auto listener = std::make_unique<SecureListener>(
        *std::move(key), std::move(service), m_advertising,
        [self](std::unique_ptr<SecureConnection> connection) {
            if (self)
                self->accept(std::move(connection));
            // otherwise the connection closes as it goes
        },
        [self] {
            if (self)
                qCCritical(lcReceive, "refused a connection that did not hold the key");
        },
        m_address);
    QCoro::Task<quint16> starting = listener->start(m_port);
    quint16 port = 0;
    std::exception_ptr failure;
    try {
        port = co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_stoppedForGood || m_starts != start) {
        listener->stop();
        co_return ReceiverStart::notStarted();
    }
    if (failure)
        std::rethrow_exception(failure); // a listener that cannot listen: the caller's to report
    m_listener = std::move(listener);
    qCInfo(lcReceive, "listening for screenshots from %s", qUtf8Printable(pairedMac->name));
    co_return ReceiverStart::started(port);
}

void ScreenshotReceiver::accept(std::unique_ptr<SecureConnection> connection)
{
    m_connections.removeAll(QPointer<SecureConnection>());
    if (m_connections.size() >= m_maxTransfers) {
        qCCritical(lcReceive, "closed a connection: too many transfers at once");
        connection->close();
        return;
    }
    m_connections.append(QPointer<SecureConnection>(connection.get()));
    m_transfers.keep(handle(std::move(connection)));
}

QCoro::Task<void> ScreenshotReceiver::answer(SecureConnection *connection, ScreenshotAnswer message)
{
    bool sent = false;
    try {
        const QJsonObject json = message.toJson();
        QCoro::Task<void> sending = connection->sendFrame(json, m_ioTimeout);
        co_await std::move(sending);
        sent = true;
    } catch (...) {
        sent = false;
    }
    if (!sent)
        qCCritical(lcReceive, "could not send the answer");
}

QCoro::Task<void> ScreenshotReceiver::refuseBeforePayload(SecureConnection *connection, ScreenshotAnswer message,
                                                          std::int64_t declared)
{
    // Taken before the first suspension: the receiver may be gone after it.
    const double ioTimeout = m_ioTimeout;
    QCoro::Task<void> answering = answer(connection, message);
    co_await std::move(answering);
    // A connection closed with unread bytes is reset by the system, and the reset can overtake
    // the answer. So read what the sender still writes (it stops once it reads the refusal), up to
    // what it declared, until it closes or the time is up; keep none of it.
    const QDeadlineTimer deadline(qint64(std::max(ioTimeout, 0.0) * 1000.0));
    std::int64_t left = declared > 0 ? declared : std::numeric_limits<std::int64_t>::max();
    try {
        while (left > 0 && !connection->isClosed() && !deadline.hasExpired()) {
            const qint64 piece = std::min<std::int64_t>(left, drainPieceBytes);
            const double time = double(deadline.remainingTime()) / 1000.0;
            QCoro::Task<QByteArray> reading = connection->receiveBytes(piece, time);
            const QByteArray dropped = co_await std::move(reading);
            left -= dropped.size();
        }
    } catch (...) {
        // the sender closed or the time is up: either way the answer had its chance
    }
    connection->close();
}

QCoro::Task<void> ScreenshotReceiver::handle(std::unique_ptr<SecureConnection> connection)
{
    QPointer<ScreenshotReceiver> self(this);
    SecureConnection *c = connection.get();
    QElapsedTimer clock;
    clock.start();
    const auto done = [this, c] { m_connections.removeAll(QPointer<SecureConnection>(c)); };

    std::optional<ScreenshotHeader> header;
    try {
        QCoro::Task<QByteArray> reading = c->receiveFrameData(m_ioTimeout);
        const QByteArray frame = co_await std::move(reading);
        header = ScreenshotHeader::fromJson(FrameCodec::decodeObject(frame));
    } catch (...) {
        header.reset();
    }
    if (!self)
        co_return;
    if (!header) {
        qCCritical(lcReceive, "closed a connection: no readable header");
        c->close();
        done();
        co_return;
    }
    const std::optional<SentKind> kind = SentKinds::fromRawValue(header->kind);
    if (header->v != 1 || !kind) {
        qCCritical(lcReceive, "closed a connection: unknown version or kind");
        c->close();
        done();
        co_return;
    }
    const QByteArray kindText = header->kind.toUtf8();

    const std::optional<PairedMac> pairedMac = m_settings.pairedMac();
    if (!pairedMac || header->from != pairedMac->id) {
        qCCritical(lcReceive, "refused a send: not from the paired Mac");
        QCoro::Task<void> refusing = refuseBeforePayload(c, refusal(RefusalReason::notPaired), header->bytes);
        co_await std::move(refusing);
        if (self)
            done();
        co_return;
    }
    // Checked before any memory is set aside for the payload.
    if (header->bytes < 0 || header->bytes > m_limit) {
        qCCritical(lcReceive, "refused a %s: %lld bytes is over the limit", kindText.constData(),
                   static_cast<long long>(header->bytes));
        QCoro::Task<void> refusing = refuseBeforePayload(c, refusal(RefusalReason::tooBig), header->bytes);
        co_await std::move(refusing);
        if (self)
            done();
        co_return;
    }

    QByteArray payload;
    bool whole = false;
    try {
        QCoro::Task<QByteArray> reading = c->receiveBytes(header->bytes, m_ioTimeout);
        payload = co_await std::move(reading);
        whole = payload.size() == header->bytes;
    } catch (...) {
        whole = false;
    }
    if (!self)
        co_return;
    if (!whole) {
        qCCritical(lcReceive, "%s from %s did not arrive whole", kindText.constData(),
                   qUtf8Printable(pairedMac->name));
        c->close();
        done();
        co_return;
    }

    std::optional<QString> file;
    std::optional<ScreenshotAnswer> refused;
    if (m_stoppedForGood) {
        qCInfo(lcReceive, "dropped a %s: the receiver is stopped for good", kindText.constData());
        refused = refusal(RefusalReason::saveFailed);
    } else if (*kind == SentKind::screenshot) {
        // The PNG check of a big picture and the write take a while: off the main thread.
        QFuture<SaveOutcome> saving = QtConcurrent::run(&saveOffThread, m_store, payload);
        const SaveOutcome saved = co_await saving;
        if (!self)
            co_return;
        if (saved.file)
            file = saved.file;
        else
            refused = ScreenshotAnswer{false, saved.refusal};
    } else {
        QFuture<bool> checking = QtConcurrent::run(&isText, payload);
        const bool text = co_await checking;
        if (!self)
            co_return;
        if (!text) {
            qCCritical(lcReceive, "refused a text: empty or not UTF-8");
            refused = refusal(RefusalReason::notText);
        }
    }

    const ScreenshotAnswer reply = refused ? *refused : ScreenshotAnswer{true, std::nullopt};
    QCoro::Task<void> answering = answer(c, reply);
    co_await std::move(answering);
    if (!self)
        co_return;
    c->close();
    done();
    if (refused)
        co_return;
    qCInfo(lcReceive, "received a %s from %s, %lld bytes, %s s", kindText.constData(),
           qUtf8Printable(pairedMac->name), static_cast<long long>(payload.size()),
           Log::seconds(double(clock.nsecsElapsed()) / 1e9).constData());
    if (m_onReceived)
        m_onReceived(ReceivedScreenshot{*kind, file, payload, pairedMac->name});
}

} // namespace kelvandrum
