#pragma once

#include "base/AppInfo.h"
#include "link/Endpoint.h"
#include "link/FrameCodec.h"
#include "link/OneShot.h"
#include "link/SecureChannelError.h"
#include "link/SecureParameters.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <concepts>
#include <memory>
#include <type_traits>

class QSslSocket;

namespace kelvandrum {

// One open TLS connection to the other computer. Made by connect() once the handshake completed,
// or by SecureListener for an incoming connection whose handshake completed.
//
// Threads: the connection, its socket, its timers and every completion live on the main thread and
// run from its event loop; that event loop plays the part of the connection's serial queue. A
// connection accepted by a listener shares the listener's thread in the same way. Operations
// suspend their caller and are resumed from the event loop exactly once.
//
// Logs under "send", also for connections accepted by a listener. Every failure is a
// SecureChannelError. Users close the connection on every path when they are done with it;
// destroying the object closes it too.
class SecureConnection final : public QObject
{
    Q_OBJECT
public:
    // Payload reads are made in chunks of at most this many bytes, and no more than this is
    // reserved before the other side's bytes arrive.
    static constexpr qint64 chunkBytes = 1'048'576;
    // Each chunk of a read still gets this long once the overall deadline has passed.
    static constexpr double chunkFloorSeconds = 0.05;
    // A send hands the socket at most this much at a time, and the next piece once it has passed
    // most of it on: TLS encrypts what it holds in one go on this thread, so a big send in one
    // piece would stop the event loop (and every deadline) for seconds.
    static constexpr qint64 writePieceBytes = 256 * 1024;
    // What a socket reads ahead of its user. A peer that sends more than is read meets TCP's own
    // back-pressure instead of filling our memory. Small, because a socket takes what its buffer
    // has room for in one turn of the event loop, into fresh memory: 2 MiB at a time stood the
    // loop still for 30-40 ms where first touching memory is slow.
    static constexpr qint64 readBufferBytes = 256 * 1024;

    ~SecureConnection() override;

    // Opens a connection to a found computer and completes the TLS handshake with the key within
    // `timeout` seconds. Fails with handshakeFailed when the TCP connection came up but TLS did not
    // (a different key or identity) or the TLS backend lacks the cipher suite, unreachable when the
    // host refused or cannot be reached (at once, without waiting for the deadline), timedOut when
    // the deadline passed first.
    static QCoro::Task<std::unique_ptr<SecureConnection>> connect(Endpoint to, QByteArray key, double timeout);

    // What connect does once a handshake with the key failed at one address: try the remaining
    // addresses (anyone may publish under a computer's id, so a failure says nothing about the
    // others), or stop (a pairing host counts every failed handshake as a wrong code: one computer
    // is offered the key once).
    enum class AfterHandshakeFailure { tryOthers, stop };
    // How long connect waits for a connection to open before it also tries the next address.
    static constexpr double staggerSeconds = 0.25;

    // Opens a connection to one computer seen at the addresses `to` (the preferred first) and
    // completes the TLS handshake on it. Connects the way dual-stack clients do: starts the first
    // address, the next as soon as one fails or after staggerSeconds without a connection, keeps
    // the first TCP connection that opens, closes the others, and runs the handshake on that one
    // alone. Each address gets at most `attemptTimeout` seconds from its start to its handshake,
    // the whole at most `timeout`. Fails as the single-address connect does: with handshakeFailed
    // when a handshake failed (at once with AfterHandshakeFailure::stop), else timedOut when an
    // address or the whole ran out of time, else unreachable. Logs each address given up on and
    // why, and the one connected to.
    static QCoro::Task<std::unique_ptr<SecureConnection>> connect(QList<Endpoint> to, QByteArray key,
                                                                  double attemptTimeout, double timeout,
                                                                  AfterHandshakeFailure after);

    // Writes all bytes, piece by piece as the socket drains, and waits until they have left this
    // program; one call for any size. Succeeds once every byte has gone to the system, even when the
    // peer's close is seen in the same moment. closed on a send error; timedOut (and the connection
    // closed) when the time-out passes first. No floor.
    QCoro::Task<void> sendBytes(QByteArray bytes, double timeout);
    // Reads exactly `count` bytes under one deadline for all chunks, each chunk waiting at least
    // chunkFloorSeconds. A count of 0 or less gives empty bytes at once. It sets no limit of its
    // own: a caller reading a count the other side announced checks that count first.
    QCoro::Task<QByteArray> receiveBytes(qint64 count, double timeout);
    // Reads exactly `count` bytes into `into`, which the caller keeps valid until the read ends,
    // under one deadline of `waitSeconds` for all chunks, each chunk waiting at least
    // chunkFloorSeconds. For a reader that streams a payload through a buffer of its own.
    QCoro::Task<void> receiveInto(char *into, qint64 count, double waitSeconds);
    // Reads one frame and gives its payload. The header and the payload each get the full
    // time-out. A declared length over AppInfo::maxFrameBytes is logged, closes the connection and
    // fails with frameTooBig before any payload is read.
    QCoro::Task<QByteArray> receiveFrameData(double timeout);
    // Reads one frame and decodes it: a QJsonObject, or a message type with a static fromJson. A
    // payload that does not decode fails with badFrame and leaves the connection open.
    template<typename Message>
    QCoro::Task<Message> receiveFrame(double timeout);
    // Frames the message (limit AppInfo::maxFrameBytes) and sends it with sendBytes. A message
    // over the limit fails with frameTooBig before anything is sent.
    QCoro::Task<void> sendFrame(QJsonObject message, double timeout);
    template<typename Message>
        requires requires(const Message &m) {
            { m.toJson() } -> std::convertible_to<QJsonObject>;
        }
    QCoro::Task<void> sendFrame(const Message &message, double timeout)
    {
        return sendFrame(QJsonObject(message.toJson()), timeout);
    }

    // Closes the connection; every later send or receive fails. Bytes already sent still reach
    // the other side. Closing twice does no harm.
    void close();
    bool isClosed() const;
    // The address connect() opened this connection to; empty for an accepted connection.
    Endpoint remote() const { return m_remote; }

private:
    friend class SecureListener;
    // Takes over a socket whose handshake has completed.
    explicit SecureConnection(QSslSocket *socket, QObject *parent = nullptr);

    QCoro::Task<void> receiveChunk(char *into, qint64 count, double waitSeconds);
    // Ends the connection at once, dropping whatever is still unsent: a passed deadline.
    void cut();

    QSslSocket *m_socket = nullptr;
    bool m_closedFlag = false;
    Endpoint m_remote;
};

template<typename Message>
QCoro::Task<Message> SecureConnection::receiveFrame(double timeout)
{
    const QByteArray payload = co_await receiveFrameData(timeout);
    if constexpr (std::is_same_v<Message, QJsonObject>)
        co_return FrameCodec::decodeObject(payload);
    else
        co_return FrameCodec::decode<Message>(payload);
}

} // namespace kelvandrum
