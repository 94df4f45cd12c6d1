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
#include <QFile>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <unistd.h>

namespace kelvandrum {

namespace {

// What a refused sender still writes is read and dropped in pieces of this size.
constexpr qint64 drainPieceBytes = 65'536;
// An accepted payload is read in pieces of this size, each written to disk while the next arrives.
constexpr std::int64_t pieceBytes = 262'144;

// Well-formed UTF-8 as the standard defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut at the end. Fed piece by piece as a text arrives, so a sequence may
// span two pieces; holds a few bytes of state, never the text.
class Utf8Check
{
public:
    void feed(const char *data, std::int64_t size)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(data);
        const auto *end = p + size;
        m_any = m_any || size > 0;
        while (p < end && !m_bad) {
            if (m_need == 0) {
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
                start(*p++);
                continue;
            }
            const unsigned char c = *p++;
            if (c < m_low || c > m_high) {
                m_bad = true;
                break;
            }
            m_low = 0x80;
            m_high = 0xBF;
            --m_need;
        }
    }
    // True when everything fed so far is one non-empty, well-formed text.
    bool isText() const { return m_any && !m_bad && m_need == 0; }

private:
    void start(unsigned char c)
    {
        m_low = 0x80;
        m_high = 0xBF;
        if (c < 0x80) {
            m_need = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            m_need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            m_need = 2;
            if (c == 0xE0)
                m_low = 0xA0; // overlong
            else if (c == 0xED)
                m_high = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            m_need = 3;
            if (c == 0xF0)
                m_low = 0x90; // overlong
            else if (c == 0xF4)
                m_high = 0x8F; // above U+10FFFF
        } else {
            m_bad = true;
        }
    }

    int m_need = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
    bool m_bad = false;
    bool m_any = false;
};

ScreenshotAnswer refusal(RefusalReason reason)
{
    return ScreenshotAnswer{false, RefusalReasons::rawValue(reason)};
}

} // namespace

// One payload on its way to disk. Worker jobs touch it one at a time, each awaited before the
// next starts; the main thread looks at it only between them.
struct ArrivingPayload {
    ArrivingPayload(const ReceivedStore &store, SentKind kind) : file(store, kind), kind(kind) {}

    // Writes a piece and, for a text, checks it. A failed write is remembered (the file is gone)
    // and the rest of the payload is still read and dropped, so that the answer reaches the sender.
    void take(const char *data, std::int64_t size)
    {
        if (kind == SentKind::text)
            utf8.feed(data, size);
        if (failed)
            return;
        try {
            file.write(data, size);
        } catch (...) {
            failed = true;
        }
    }

    // After the last piece: a picture is checked and published, a text is checked. Gives the
    // refusal's wire code (the file is gone then), or an empty string when accepted.
    QString finish()
    {
        if (kind == SentKind::text) {
            const QString reason = !utf8.isText() ? RefusalReasons::rawValue(RefusalReason::notText)
                : failed                         ? RefusalReasons::rawValue(RefusalReason::saveFailed)
                                                 : QString();
            if (!reason.isEmpty())
                file.remove();
            return reason;
        }
        if (failed)
            return RefusalReasons::rawValue(RefusalReason::saveFailed);
        try {
            published = file.publishScreenshot();
            return QString();
        } catch (const ScreenshotError &error) {
            return error.reason();
        } catch (...) {
            return RefusalReasons::rawValue(RefusalReason::saveFailed);
        }
    }

    // Removes the published picture, once.
    void dropPublished()
    {
        if (!published.isEmpty())
            ::unlink(QFile::encodeName(published).constData());
        published.clear();
    }

    // Main thread, for a transfer that will not go on: the receiver stopped for good, or is going
    // (after a quit its coroutine never runs again). Waits for the job under way, then removes the
    // scratch file's name and, unless a yes is on its way to the sender, the published picture. A
    // transfer whose yes is on its way is left to end on its own unless the receiver is going.
    void abandon(bool receiverGoing)
    {
        if (released || (yesOnItsWay && !receiverGoing))
            return;
        if (writing.isValid())
            writing.waitForFinished();
        if (!yesOnItsWay)
            dropPublished();
        file.removeName();
    }

    // Filled from the connection in turn; the job writing one holds `this`, so they outlive it.
    QByteArray buffers[2] = {QByteArray(qsizetype(pieceBytes), Qt::Uninitialized),
                             QByteArray(qsizetype(pieceBytes), Qt::Uninitialized)};
    ReceivedStore::Incoming file;
    SentKind kind;
    Utf8Check utf8;
    bool failed = false;
    QString published; // the saved picture
    QString reason;    // what finish() gave
    // Main thread only, from here on.
    QFuture<void> writing;    // the job under way, if any
    bool yesOnItsWay = false; // the accepting answer is being sent
    bool released = false;    // handed to letGo()
};

namespace {

// The scratch file's name goes at once, so nobody sees the file any more. Closing the last
// descriptor of a file of tens of MiB frees its pages, which takes a while: on a worker thread, not
// awaited.
void letGo(const std::shared_ptr<ArrivingPayload> &arriving)
{
    arriving->released = true;
    arriving->file.removeName();
    static_cast<void>(QtConcurrent::run([arriving] { arriving->file.remove(); }));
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
    // What the transfers under way hold on disk goes now: after a quit their coroutines never run
    // again. When they do, they find the receiver gone and end without saving or answering.
    abandonArrivals(true);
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
    if (forGood) {
        m_stoppedForGood = true;
        // No payload under way writes again: its next write might make the received folder anew
        // after an uninstall moved it to the Trash.
        abandonArrivals(false);
    }
    // A start under way no longer listens when it ends.
    ++m_starts;
    closeListener();
}

void ScreenshotReceiver::abandonArrivals(bool receiverGoing)
{
    for (const std::weak_ptr<ArrivingPayload> &held : std::as_const(m_arrivals)) {
        if (const std::shared_ptr<ArrivingPayload> arriving = held.lock())
            arriving->abandon(receiverGoing);
    }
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

QCoro::Task<bool> ScreenshotReceiver::answer(SecureConnection *connection, ScreenshotAnswer message)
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
    co_return sent;
}

QCoro::Task<void> ScreenshotReceiver::refuseBeforePayload(SecureConnection *connection, ScreenshotAnswer message,
                                                          std::int64_t declared)
{
    // Taken before the first suspension: the receiver may be gone after it.
    const double ioTimeout = m_ioTimeout;
    QCoro::Task<bool> answering = answer(connection, message);
    if (!co_await std::move(answering))
        qCCritical(lcReceive, "could not send the answer");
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

    // Stopped for good (an uninstall): no payload is taken, so the received folder is never made
    // again.
    if (m_stoppedForGood) {
        qCInfo(lcReceive, "dropped a %s: the receiver is stopped for good", kindText.constData());
        QCoro::Task<void> refusing = refuseBeforePayload(c, refusal(RefusalReason::saveFailed), header->bytes);
        co_await std::move(refusing);
        if (self)
            done();
        co_return;
    }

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

    // The payload goes to disk as it arrives, through two small buffers: one is filled from the
    // connection while a worker writes (and checks) the other. Nothing else of it is kept. The job
    // of the last piece also finishes it: the text check's end, or the PNG check of the whole file
    // and its publishing, which take a while for a big picture. A refused payload's file is gone
    // once that job ends.
    const auto arriving = std::make_shared<ArrivingPayload>(m_store, *kind);
    m_arrivals.removeIf([](const std::weak_ptr<ArrivingPayload> &held) { return held.expired(); });
    m_arrivals.append(arriving);
    bool whole = true;
    std::int64_t left = header->bytes; // still on its way
    try {
        const QDeadlineTimer deadline(qint64(std::max(m_ioTimeout, 0.0) * 1000.0), Qt::PreciseTimer);
        for (int turn = 0; left > 0; turn ^= 1) {
            char *piece = arriving->buffers[turn].data();
            const std::int64_t size = std::min<std::int64_t>(left, pieceBytes);
            QCoro::Task<void> reading = c->receiveInto(piece, size, double(deadline.remainingTimeNSecs()) / 1e9);
            co_await std::move(reading);
            left -= size;
            if (arriving->writing.isValid())
                co_await arriving->writing; // the other buffer is free again
            // Gone or stopped for good meanwhile: nothing more is written.
            if (!self || m_stoppedForGood)
                break;
            arriving->writing = QtConcurrent::run([arriving, piece, size, last = left == 0] {
                arriving->take(piece, size);
                if (last)
                    arriving->reason = arriving->finish();
            });
        }
        if (header->bytes == 0)
            arriving->reason = arriving->finish(); // nothing to check but that it is empty
    } catch (...) {
        whole = false;
    }
    // A write under way may still be reading a buffer: it ends first, whatever happened.
    if (arriving->writing.isValid() && !arriving->writing.isFinished())
        co_await arriving->writing;
    if (!self) {
        // Nobody answers now: nothing of the transfer stays.
        arriving->dropPublished();
        letGo(arriving);
        co_return;
    }
    if (!whole) {
        letGo(arriving);
        qCCritical(lcReceive, "%s from %s did not arrive whole", kindText.constData(),
                   qUtf8Printable(pairedMac->name));
        c->close();
        done();
        co_return;
    }
    if (m_stoppedForGood && left > 0) {
        // Stopped for good while the payload arrived: the answer goes first, then the rest is read
        // and dropped, as for a refusal before the payload.
        arriving->dropPublished();
        letGo(arriving);
        qCInfo(lcReceive, "dropped a %s: the receiver is stopped for good", kindText.constData());
        QCoro::Task<void> refusing = refuseBeforePayload(c, refusal(RefusalReason::saveFailed), left);
        co_await std::move(refusing);
        if (self)
            done();
        co_return;
    }

    std::optional<ScreenshotAnswer> refused;
    if (m_stoppedForGood) {
        arriving->dropPublished();
        letGo(arriving);
        qCInfo(lcReceive, "dropped a %s: the receiver is stopped for good", kindText.constData());
        refused = refusal(RefusalReason::saveFailed);
    } else if (!arriving->reason.isEmpty()) {
        if (arriving->reason == RefusalReasons::rawValue(RefusalReason::notText))
            qCCritical(lcReceive, "refused a text: empty or not UTF-8");
        refused = ScreenshotAnswer{false, arriving->reason};
    }

    const ScreenshotAnswer reply = refused ? *refused : ScreenshotAnswer{true, std::nullopt};
    arriving->yesOnItsWay = !refused;
    QCoro::Task<bool> answering = answer(c, reply);
    const bool answered = co_await std::move(answering);
    if (!self) {
        // Gone before its answer left: the sender heard no yes and keeps its copy, so the picture
        // goes as when the yes could not be sent.
        if (!answered)
            arriving->dropPublished();
        letGo(arriving);
        co_return;
    }
    c->close();
    done();
    if (refused) {
        if (!answered)
            qCCritical(lcReceive, "could not send the answer");
        co_return;
    }
    if (!answered) {
        // The sender never heard the yes and keeps its copy (it reports the other computer as not
        // answering): so nothing of the transfer stays here, not even the published picture.
        arriving->dropPublished();
        letGo(arriving);
        qCCritical(lcReceive, "could not send the answer: dropped the %s from %s", kindText.constData(),
                   qUtf8Printable(pairedMac->name));
        co_return;
    }
    qCInfo(lcReceive, "received a %s from %s, %lld bytes, %s s", kindText.constData(),
           qUtf8Printable(pairedMac->name), static_cast<long long>(header->bytes),
           Log::seconds(double(clock.nsecsElapsed()) / 1e9).constData());
    const QString file = *kind == SentKind::screenshot ? arriving->published : arriving->file.scratchFile();
    if (m_onReceived)
        m_onReceived(ReceivedScreenshot{*kind, file, header->bytes, pairedMac->name});
    // A text's scratch file was the handler's to read while it ran; it goes now.
    letGo(arriving);
}

} // namespace kelvandrum
