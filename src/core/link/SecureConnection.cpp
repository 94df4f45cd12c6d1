#include "link/SecureConnection.h"

#include "link/ChannelWait.h"
#include "base/Log.h"

#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QPointer>
#include <QCoreApplication>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvandrum {

namespace {

using Case = SecureChannelError::Case;

// Tears a socket down without letting it call back into anyone: used where a half-made connection
// is given up.
struct SocketDisposer {
    void operator()(QSslSocket *socket) const
    {
        socket->disconnect();
        socket->abort();
        delete socket;
    }
};
using SocketPtr = std::unique_ptr<QSslSocket, SocketDisposer>;

// How long a closed connection may take to hand over its last bytes.
constexpr int lingerMs = 5000;

} // namespace

SecureConnection::SecureConnection(QSslSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
}

SecureConnection::~SecureConnection()
{
    m_closedFlag = true;
    QSslSocket *socket = m_socket;
    if (socket->state() != QAbstractSocket::ClosingState) {
        // Aborting while the socket is whole wakes any operation still waiting on it; it then
        // finds the connection gone and fails with closed.
        socket->abort();
        return;
    }
    // Closed but still handing over its last bytes: let it finish on its own, for a bounded time
    // so that a peer that stopped reading cannot keep the descriptor.
    socket->disconnect();
    // Held by the application object meanwhile, so that one still lingering at exit is freed too.
    socket->setParent(QCoreApplication::instance());
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(lingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

QCoro::Task<std::unique_ptr<SecureConnection>> SecureConnection::connect(Endpoint to, QByteArray key, double timeout)
{
    return connect(QList<Endpoint>{std::move(to)}, std::move(key), timeout, timeout, AfterHandshakeFailure::stop);
}

QCoro::Task<std::unique_ptr<SecureConnection>> SecureConnection::connect(QList<Endpoint> to, QByteArray key,
                                                                         double attemptTimeout, double timeout,
                                                                         AfterHandshakeFailure after)
{
    QElapsedTimer clock;
    clock.start();

    const std::optional<SecureParameters> parameters = secureParameters(std::move(key));
    if (!parameters || to.isEmpty()) {
        if (!parameters)
            qCCritical(lcSend, "the TLS backend lacks the cipher suite %s", pskCipherName);
        const Case error = parameters ? Case::unreachable : Case::handshakeFailed;
        qCCritical(lcSend, "connect failed: %s", SecureChannelError::caseName(error));
        throw SecureChannelError(error);
    }

    // One address being connected to: its socket, until it opened or failed.
    struct Attempt {
        Endpoint to;
        SocketPtr socket;
        QDeadlineTimer deadline;
        bool up = false;
        bool failed = false;
    };
    // What the whole comes to when no address gets through: a failed handshake says the most,
    // then a time-out, then an address that could not be reached.
    Case outcome = Case::unreachable;
    const auto note = [&outcome](Case error) {
        if (error == Case::handshakeFailed || (error == Case::timedOut && outcome == Case::unreachable))
            outcome = error;
    };
    const QDeadlineTimer overall(ChannelWait<bool>::duration(timeout), Qt::PreciseTimer);
    QList<Endpoint> waiting = std::move(to);
    std::vector<std::unique_ptr<Attempt>> running;
    QDeadlineTimer nextStart;
    QObject hooks;

    const auto start = [&] {
        auto attempt = std::make_unique<Attempt>();
        attempt->to = waiting.takeFirst();
        attempt->socket.reset(new QSslSocket);
        attempt->deadline = QDeadlineTimer(ChannelWait<bool>::duration(attemptTimeout), Qt::PreciseTimer);
        QSslSocket *raw = attempt->socket.get();
        // A proxy has no business on the local network.
        raw->setProxy(QNetworkProxy::NoProxy);
        raw->setReadBufferSize(readBufferBytes);
        applySecureParameters(*raw, *parameters);
        Attempt *flags = attempt.get();
        QObject::connect(raw, &QAbstractSocket::connected, &hooks, [flags] { flags->up = true; });
        QObject::connect(raw, &QAbstractSocket::errorOccurred, &hooks, [flags] { flags->failed = true; });
        raw->connectToHost(attempt->to.host, attempt->to.port);
        running.push_back(std::move(attempt));
        nextStart = QDeadlineTimer(ChannelWait<bool>::duration(staggerSeconds), Qt::PreciseTimer);
    };
    // " trying X" when the next address starts now.
    const auto startNext = [&]() -> QByteArray {
        if (waiting.isEmpty() || overall.hasExpired())
            return {};
        const QByteArray next = waiting.first().text();
        start();
        return ", trying " + next;
    };

    start();
    for (;;) {
        // Addresses that failed or ran out of time are given up on; the next one starts at once.
        for (bool gaveUp = true; gaveUp;) {
            gaveUp = false;
            for (auto it = running.begin(); it != running.end(); ++it) {
                Attempt &attempt = **it;
                // A connection that opened and closed again before its turn came is given up too.
                const bool failed = attempt.failed || attempt.socket->state() == QAbstractSocket::UnconnectedState;
                if (attempt.up ? !failed : (!failed && !attempt.deadline.hasExpired() && !overall.hasExpired()))
                    continue;
                const QByteArray address = attempt.to.text();
                QByteArray why = "timed out";
                if (failed) {
                    why = attempt.socket->error() == QAbstractSocket::ConnectionRefusedError
                              ? QByteArray("refused")
                              : "unreachable (" + attempt.socket->errorString().toUtf8() + ')';
                }
                note(failed ? Case::unreachable : Case::timedOut);
                running.erase(it);
                const QByteArray next = startNext();
                qCInfo(lcSend, "could not connect to %s: %s%s", address.constData(), why.constData(), next.constData());
                gaveUp = true;
                break;
            }
        }

        const auto opened = std::find_if(running.begin(), running.end(), [](const auto &a) { return a->up; });
        if (opened != running.end()) {
            std::unique_ptr<Attempt> winner = std::move(*opened);
            running.erase(opened);
            // The first connection that opened is the one used; the others are closed, and their
            // addresses stay in line for when its handshake fails.
            for (auto it = running.rbegin(); it != running.rend(); ++it) {
                qCInfo(lcSend, "gave up on %s: %s answered first", (*it)->to.text().constData(),
                       winner->to.text().constData());
                waiting.prepend((*it)->to);
            }
            running.clear();

            QSslSocket *raw = winner->socket.get();
            raw->disconnect(&hooks);
            bool failed = false;
            std::optional<bool> verdict;
            {
                QObject handshake;
                QObject::connect(raw, &QAbstractSocket::errorOccurred, &handshake, [&failed] { failed = true; });
                // Nothing here has a certificate to complain about; should the backend still raise
                // an error, the handshake is not one of ours.
                QObject::connect(raw, &QSslSocket::sslErrors, &handshake, [&failed] { failed = true; });
                raw->startClientEncryption();
                const qint64 left = std::min(winner->deadline.remainingTimeNSecs(), overall.remainingTimeNSecs());
                ChannelWait<bool> wait(
                    [raw, &failed]() -> std::optional<bool> {
                        if (raw->isEncrypted())
                            return true;
                        if (failed || raw->state() == QAbstractSocket::UnconnectedState)
                            return false;
                        return std::nullopt;
                    },
                    ChannelWait<bool>::duration(double(std::max<qint64>(left, 0)) / 1e9));
                wait.watch(raw, &QSslSocket::encrypted);
                wait.watch(raw, &QAbstractSocket::errorOccurred);
                wait.watch(raw, &QSslSocket::sslErrors);
                wait.watch(raw, &QAbstractSocket::stateChanged);
                verdict = co_await wait.outcome();
            }
            const QByteArray address = winner->to.text();
            if (verdict && *verdict) {
                qCInfo(lcSend, "connected to %s in %s s", address.constData(),
                       Log::seconds(clock.elapsed() / 1000.0).constData());
                std::unique_ptr<SecureConnection> connection(new SecureConnection(winner->socket.release()));
                connection->m_remote = winner->to;
                co_return connection;
            }
            // The TCP connection came up and its handshake did not: a peer with another key or
            // identity, or one that did not answer in time.
            const Case error = verdict ? Case::handshakeFailed : Case::timedOut;
            const char *why = verdict ? "refused" : "timed out";
            note(error);
            winner.reset();
            if (after == AfterHandshakeFailure::stop) {
                qCInfo(lcSend, "the handshake with %s failed: %s", address.constData(), why);
                break;
            }
            const QByteArray next = startNext();
            qCInfo(lcSend, "the handshake with %s failed: %s%s", address.constData(), why, next.constData());
            continue;
        }
        if (running.empty())
            break;

        // Staggered: no connection yet, so the next address is tried beside the ones under way.
        if (!waiting.isEmpty() && nextStart.hasExpired()) {
            const QByteArray previous = running.back()->to.text();
            const QByteArray next = startNext();
            qCInfo(lcSend, "no connection to %s yet%s too", previous.constData(), next.constData());
            continue;
        }

        qint64 nanoseconds = overall.remainingTimeNSecs();
        if (!waiting.isEmpty())
            nanoseconds = std::min(nanoseconds, nextStart.remainingTimeNSecs());
        for (const auto &attempt : running)
            nanoseconds = std::min(nanoseconds, attempt->deadline.remainingTimeNSecs());
        ChannelWait<bool> wait(
            [&running]() -> std::optional<bool> {
                for (const auto &attempt : running) {
                    if (attempt->up || attempt->failed || attempt->socket->state() == QAbstractSocket::UnconnectedState)
                        return true;
                }
                return std::nullopt;
            },
            ChannelWait<bool>::duration(double(std::max<qint64>(nanoseconds, 0)) / 1e9));
        for (const auto &attempt : running) {
            wait.watch(attempt->socket.get(), &QAbstractSocket::connected);
            wait.watch(attempt->socket.get(), &QAbstractSocket::errorOccurred);
            wait.watch(attempt->socket.get(), &QAbstractSocket::stateChanged);
        }
        co_await wait.outcome();
    }
    qCCritical(lcSend, "connect failed: %s", SecureChannelError::caseName(outcome));
    throw SecureChannelError(outcome);
}

QCoro::Task<void> SecureConnection::sendBytes(QByteArray bytes, double timeout)
{
    QPointer<SecureConnection> self(this);
    if (m_closedFlag || m_socket->state() != QAbstractSocket::ConnectedState)
        throw SecureChannelError(Case::closed);

    const QPointer<QSslSocket> socket(m_socket);
    const QDeadlineTimer deadline(ChannelWait<bool>::duration(timeout), Qt::PreciseTimer);
    const qint64 total = bytes.size();
    qint64 handed = 0;
    auto unsent = [socket] { return socket->bytesToWrite() + socket->encryptedBytesToWrite(); };
    // Noted the moment the socket reports its last bytes gone to the system, inside that very
    // report: the peer's close may be handled before any later check, and it does not undo them.
    bool allGone = total == 0;
    QObject hooks;
    auto noteGone = [&] {
        if (handed == total && socket && unsent() == 0)
            allGone = true;
    };
    QObject::connect(m_socket, &QIODevice::bytesWritten, &hooks, noteGone, Qt::DirectConnection);
    QObject::connect(m_socket, &QSslSocket::encryptedBytesWritten, &hooks, noteGone, Qt::DirectConnection);

    enum class Step { more, done, failed };
    for (;;) {
        while (handed < total && unsent() < writePieceBytes) {
            const qint64 piece = std::min(writePieceBytes, total - handed);
            if (m_socket->write(bytes.constData() + handed, piece) != piece)
                throw SecureChannelError(Case::closed);
            handed += piece;
        }
        ChannelWait<Step> wait(
            [&, socket]() -> std::optional<Step> {
                if (allGone)
                    return Step::done;
                if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                    return Step::failed;
                if (handed == total)
                    return unsent() == 0 ? std::optional(Step::done) : std::nullopt;
                return unsent() < writePieceBytes ? std::optional(Step::more) : std::nullopt;
            },
            ChannelWait<Step>::duration(double(deadline.remainingTimeNSecs()) / 1e9));
        wait.watch(m_socket, &QIODevice::bytesWritten);
        wait.watch(m_socket, &QSslSocket::encryptedBytesWritten);
        wait.watch(m_socket, &QAbstractSocket::stateChanged);
        wait.watch(m_socket, &QAbstractSocket::errorOccurred);
        const std::optional<Step> verdict = co_await wait.outcome();
        if (!self)
            throw SecureChannelError(Case::closed);
        if (!verdict) {
            cut(); // a passed deadline leaves the stream at an unknown point
            throw SecureChannelError(Case::timedOut);
        }
        if (*verdict == Step::failed)
            throw SecureChannelError(Case::closed);
        if (*verdict == Step::done)
            co_return;
    }
}

QCoro::Task<QByteArray> SecureConnection::receiveBytes(qint64 count, double timeout)
{
    if (count <= 0)
        co_return QByteArray();
    QPointer<SecureConnection> self(this);
    QByteArray bytes;
    bytes.reserve(std::min(count, chunkBytes));
    const QDeadlineTimer deadline(ChannelWait<bool>::duration(timeout), Qt::PreciseTimer);
    while (bytes.size() < count) {
        if (!self)
            throw SecureChannelError(Case::closed);
        const qint64 chunk = std::min(count - bytes.size(), chunkBytes);
        const double left = double(deadline.remainingTimeNSecs()) / 1e9;
        // Once the other side has shown that it sends, room for the whole count is made in one go:
        // growing step by step would copy everything held so far, tens of MiB at a time on this
        // thread.
        if (bytes.size() > 0 && bytes.capacity() < count)
            bytes.reserve(count);
        const qsizetype at = bytes.size();
        bytes.resize(at + chunk);
        co_await receiveChunk(bytes.data() + at, chunk, std::max(left, chunkFloorSeconds));
    }
    co_return bytes;
}

QCoro::Task<void> SecureConnection::receiveInto(char *into, qint64 count, double waitSeconds)
{
    if (count <= 0)
        co_return;
    QPointer<SecureConnection> self(this);
    const QDeadlineTimer deadline(ChannelWait<bool>::duration(waitSeconds), Qt::PreciseTimer);
    for (qint64 got = 0; got < count;) {
        if (!self)
            throw SecureChannelError(Case::closed);
        const qint64 chunk = std::min(count - got, chunkBytes);
        const double left = double(deadline.remainingTimeNSecs()) / 1e9;
        co_await receiveChunk(into + got, chunk, std::max(left, chunkFloorSeconds));
        got += chunk;
    }
}

QCoro::Task<void> SecureConnection::receiveChunk(char *into, qint64 count, double waitSeconds)
{
    QPointer<SecureConnection> self(this);
    if (m_closedFlag)
        throw SecureChannelError(Case::closed);

    const QPointer<QSslSocket> socket(m_socket);
    qint64 got = 0;
    // Taken as it comes, always asking for the whole rest: only a read that asks for more than the
    // socket holds makes a TLS socket with a capped read buffer decrypt what waits behind it.
    // Bytes the peer sent before it closed are still read; only a short remainder is an error.
    ChannelWait<bool> wait(
        [socket, count, into, &got]() -> std::optional<bool> {
            if (!socket)
                return false;
            if (socket->bytesAvailable() > 0) {
                const qint64 read = socket->read(into + got, count - got);
                if (read > 0)
                    got += read;
            }
            if (got >= count)
                return true;
            if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
                return false;
            return std::nullopt;
        },
        ChannelWait<bool>::duration(waitSeconds));
    wait.watch(m_socket, &QIODevice::readyRead);
    wait.watch(m_socket, &QAbstractSocket::stateChanged);
    wait.watch(m_socket, &QAbstractSocket::errorOccurred);
    const std::optional<bool> verdict = co_await wait.outcome();
    if (!self)
        throw SecureChannelError(Case::closed);
    if (!verdict) {
        cut(); // a passed deadline leaves the stream at an unknown point
        throw SecureChannelError(Case::timedOut);
    }
    if (!*verdict || m_closedFlag || got != count)
        throw SecureChannelError(Case::closed);
}

QCoro::Task<QByteArray> SecureConnection::receiveFrameData(double timeout)
{
    QPointer<SecureConnection> self(this);
    const QByteArray header = co_await receiveBytes(FrameCodec::headerSize, timeout);
    if (!self)
        throw SecureChannelError(Case::closed);
    qint64 length = 0;
    try {
        length = FrameCodec::payloadLength(header, AppInfo::maxFrameBytes);
    } catch (const SecureChannelError &) {
        qCCritical(lcSend, "refused a frame: declared length is over the limit");
        close();
        throw;
    }
    co_return co_await receiveBytes(length, timeout);
}

QCoro::Task<void> SecureConnection::sendFrame(QJsonObject message, double timeout)
{
    // Built in one buffer with its header and refused before anything is sent when too big.
    const QByteArray frame = FrameCodec::encode(message, AppInfo::maxFrameBytes);
    co_await sendBytes(frame, timeout);
}

void SecureConnection::close()
{
    m_closedFlag = true;
    // An orderly end: bytes already handed to the socket (the last flight of the handshake, a
    // final answer) still leave before the connection ends.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->disconnectFromHost();
}

void SecureConnection::cut()
{
    m_closedFlag = true;
    m_socket->abort();
}

bool SecureConnection::isClosed() const
{
    return m_closedFlag || m_socket->state() != QAbstractSocket::ConnectedState;
}

} // namespace kelvandrum
