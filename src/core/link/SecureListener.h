#pragma once

#include "link/Advertising.h"
#include "link/BonjourService.h"
#include "link/SecureConnection.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSslSocket;
class QTcpServer;
class QTimer;

namespace kelvandrum {

// The accepting side of the link: listens on a TCP port with the same TLS parameters as
// SecureConnection::connect, advertises a service through the given Advertising when given one,
// and completes or refuses the handshake of every incoming connection within the handshake
// time-out.
//
// Threads: the listener, its sockets, timers and callbacks all live on the main thread; its event
// loop plays the part of the listener's serial queue, and connections handed out keep running there.
// The callbacks are called from the event loop, never from inside a socket's own signal, so they may
// stop or destroy the listener.
//
// At most `maxPendingHandshakes` incoming connections may be in their handshake at once, so a flood
// of idle connections cannot use up descriptors or memory. A connection arriving at the cap pushes
// out the oldest one still in its handshake: a flood then has to keep up a fresh connection for
// every handshake it wants to spoil, while a real client, whose handshake takes milliseconds, still
// gets through.
//
// Every connection that does not get through is logged, but only a client that named our identity,
// was given the key to check against and then failed the handshake, or was pushed out before its
// handshake ended, is reported to `onFailedHandshake`: that client tried a key. Connections pushed
// out before they named our identity, timed out, plain TCP connections and clients naming another
// identity are not reported.
//
// Logs under "receive". Users make a new listener for every start and stop the previous one first.
class SecureListener final : public QObject
{
    Q_OBJECT
public:
    // Given each incoming connection whose handshake completed; the receiver owns it from then on.
    // `onFailedHandshake` is called for each client that tried another key (see above).
    // A coroutine it starts for the connection goes into the owner's TaskKeeper.
    using ConnectionHandler = std::function<void(std::unique_ptr<SecureConnection>)>;

    // `advertising` is used only when a service is given and must outlive the listener.
    SecureListener(QByteArray key, std::optional<BonjourService> service, Advertising *advertising,
                   ConnectionHandler onConnection,
                   std::function<void()> onFailedHandshake, QHostAddress address = QHostAddress::Any,
                   double handshakeTimeout = 5.0, int maxPendingHandshakes = 32, QObject *parent = nullptr);
    ~SecureListener() override;

    // Starts listening on the port (0: any free port) and gives the port bound; then advertises
    // the service, if any. Binding completes at once or fails with unreachable ("could not listen"
    // line), as does a TLS backend that lacks the link's cipher suite. Advertising problems never stop the listener: they only make it hard to find.
    QCoro::Task<quint16> start(quint16 port);
    // Stops listening and advertising and drops every connection still in its handshake, without
    // reporting them. Connections already handed out are not touched. Logs "stopped listening",
    // also when nothing was listening.
    void stop();
    // The port listened on; none before start and after stop.
    std::optional<quint16> port() const;
    // How many incoming connections are still in their handshake.
    qsizetype pendingHandshakes() const;

private:
    struct Pending {
        QSslSocket *socket = nullptr;
        QTimer *deadline = nullptr;
        // The handshake reached the key lookup under our identity.
        bool keyGiven = false;
    };

    void accept(qintptr descriptor);
    // Takes the socket out of the pending handshakes; false when it was no longer there (already
    // settled or dropped by stop), which makes the pending list the connection's once-only guard.
    bool takePending(QSslSocket *socket);
    // Drops the socket; reports a failed handshake when the client tried another key.
    void refuse(QSslSocket *socket, bool wrongKey);
    void handOut(QSslSocket *socket);
    void reportFailedHandshake();

    QByteArray m_key;
    std::optional<BonjourService> m_service;
    Advertising *m_advertising = nullptr;
    ConnectionHandler m_onConnection;
    std::function<void()> m_onFailedHandshake;
    QHostAddress m_address;
    double m_handshakeTimeout;
    int m_maxPendingHandshakes;
    // None when the TLS backend lacks the cipher suite: start then fails.
    std::optional<SecureParameters> m_parameters;
    QTcpServer *m_server = nullptr;
    std::unique_ptr<Advertisement> m_advertisement;
    // In order of arrival.
    std::vector<Pending> m_pending;
};

} // namespace kelvandrum
