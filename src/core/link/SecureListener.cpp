#include "link/SecureListener.h"

#include "link/ChannelWait.h"
#include "base/Log.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace kelvandrum {

namespace {

// A TCP server that gives every accepted descriptor straight to the listener, which wraps it in a
// TLS socket itself instead of queueing plain sockets.
class DescriptorServer final : public QTcpServer
{
public:
    DescriptorServer(std::function<void(qintptr)> onIncoming, QObject *parent)
        : QTcpServer(parent)
        , m_onIncoming(std::move(onIncoming))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_onIncoming(descriptor); }

private:
    std::function<void(qintptr)> m_onIncoming;
};

// Drops a socket that never became a connection, without any of its signals reaching anyone.
void discard(QSslSocket *socket)
{
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

} // namespace

SecureListener::SecureListener(QByteArray key, std::optional<BonjourService> service, Advertising *advertising,
                               ConnectionHandler onConnection,
                               std::function<void()> onFailedHandshake, QHostAddress address, double handshakeTimeout,
                               int maxPendingHandshakes, QObject *parent)
    : QObject(parent)
    , m_key(std::move(key))
    , m_service(std::move(service))
    , m_advertising(advertising)
    , m_onConnection(std::move(onConnection))
    , m_onFailedHandshake(std::move(onFailedHandshake))
    , m_address(std::move(address))
    , m_handshakeTimeout(handshakeTimeout)
    , m_maxPendingHandshakes(std::max(1, maxPendingHandshakes))
    , m_parameters(secureParameters(m_key))
{
}

SecureListener::~SecureListener()
{
    m_advertisement.reset();
    for (const Pending &pending : std::exchange(m_pending, {}))
        discard(pending.socket);
}

QCoro::Task<quint16> SecureListener::start(quint16 port)
{
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (!m_parameters) {
        qCCritical(lcReceive, "could not listen: the TLS backend lacks the cipher suite %s", pskCipherName);
        throw SecureChannelError(SecureChannelError::Case::unreachable);
    }
    m_server = new DescriptorServer([this](qintptr descriptor) { accept(descriptor); }, this);
    // Binding a socket completes at once, so there is nothing to wait for here.
    if (!m_server->listen(m_address, port)) {
        qCCritical(lcReceive, "could not listen: %s", qUtf8Printable(m_server->errorString()));
        throw SecureChannelError(SecureChannelError::Case::unreachable);
    }
    const quint16 bound = m_server->serverPort();
    qCInfo(lcReceive, "listening on port %hu", bound);
    if (m_service && m_advertising) {
        // Failures of the advertisement are its own to log; the listener goes on regardless.
        m_advertisement = m_advertising->advertise(*m_service, bound);
    }
    co_return bound;
}

void SecureListener::stop()
{
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_advertisement.reset();
    // Dropped handshakes are neither failures nor connections: no callback, no line.
    for (const Pending &pending : std::exchange(m_pending, {}))
        discard(pending.socket);
    qCInfo(lcReceive, "stopped listening");
}

std::optional<quint16> SecureListener::port() const
{
    if (!m_server || !m_server->isListening())
        return std::nullopt;
    return m_server->serverPort();
}

qsizetype SecureListener::pendingHandshakes() const
{
    return qsizetype(m_pending.size());
}

void SecureListener::accept(qintptr descriptor)
{
    // This runs inside the server's own notification: nothing here may call back into users, so
    // an evicted handshake is reported from the event loop.
    if (m_pending.size() >= std::size_t(m_maxPendingHandshakes)) {
        const Pending oldest = m_pending.front();
        // A client that named our identity and was given the key to check against has tried a key
        // (its handshake may even have failed already, its settling still queued): it counts, or a
        // flood of connections would hide wrong keys. One that never got that far is not reported,
        // nor one whose handshake completed.
        const bool triedAKey = oldest.keyGiven && !oldest.socket->isEncrypted();
        takePending(oldest.socket);
        discard(oldest.socket);
        qCCritical(lcReceive, "a connection failed the handshake");
        if (triedAKey)
            QMetaObject::invokeMethod(this, [this] { reportFailedHandshake(); }, Qt::QueuedConnection);
    }

    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        qCCritical(lcReceive, "a connection failed the handshake");
        return;
    }
    socket->setReadBufferSize(SecureConnection::readBufferBytes);
    // Called from inside the TLS backend: it only marks the connection.
    applySecureParameters(*socket, *m_parameters, [this, socket] {
        const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                     [socket](const Pending &pending) { return pending.socket == socket; });
        if (it != m_pending.end())
            it->keyGiven = true;
    });

    // Every event only schedules the settling, which then runs from the event loop: the socket is
    // never torn down, nor a user called, from inside one of the socket's own signals.
    const QPointer<QSslSocket> guarded(socket);
    enum class Ending { completed, failed, timedOut };
    auto settleLater = [this, guarded](Ending ending) {
        QMetaObject::invokeMethod(
            this,
            [this, guarded, ending] {
                if (!guarded)
                    return;
                const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                             [&](const Pending &pending) { return pending.socket == guarded; });
                const bool keyGiven = it != m_pending.end() && it->keyGiven;
                if (!takePending(guarded))
                    return;
                if (ending == Ending::completed)
                    handOut(guarded);
                else
                    refuse(guarded, ending == Ending::failed && keyGiven);
            },
            Qt::QueuedConnection);
    };
    QObject::connect(socket, &QSslSocket::encrypted, this, [settleLater] { settleLater(Ending::completed); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, this, [settleLater] { settleLater(Ending::failed); });
    QObject::connect(socket, &QSslSocket::sslErrors, this, [settleLater] { settleLater(Ending::failed); });
    QObject::connect(socket, &QAbstractSocket::disconnected, this, [settleLater] { settleLater(Ending::failed); });

    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, this, [settleLater] { settleLater(Ending::timedOut); });
    deadline->start(ChannelWait<bool>::duration(m_handshakeTimeout));

    m_pending.push_back(Pending{socket, deadline, false});
    socket->startServerEncryption();
}

bool SecureListener::takePending(QSslSocket *socket)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                 [socket](const Pending &pending) { return pending.socket == socket; });
    if (it == m_pending.end())
        return false;
    delete it->deadline;
    m_pending.erase(it);
    return true;
}

void SecureListener::refuse(QSslSocket *socket, bool wrongKey)
{
    discard(socket);
    qCCritical(lcReceive, "a connection failed the handshake");
    if (wrongKey)
        reportFailedHandshake();
}

void SecureListener::handOut(QSslSocket *socket)
{
    socket->disconnect(this);
    auto connection = std::unique_ptr<SecureConnection>(new SecureConnection(socket));
    // A copy, so that a handler that destroys the listener does not pull itself from under its feet.
    const ConnectionHandler handler = m_onConnection;
    if (handler)
        handler(std::move(connection));
    else
        connection->close();
}

void SecureListener::reportFailedHandshake()
{
    const std::function<void()> handler = m_onFailedHandshake;
    if (handler)
        handler();
}

} // namespace kelvandrum
