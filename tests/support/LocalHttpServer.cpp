/*
 * Implements a one-reply HTTP/1.1 test server on the loopback address. accept() wraps each socket
 * in a Connection, which is kept in m_connections for the server's whole life; that keeps the raw
 * Connection pointers captured by socket lambdas valid. readFrom() gathers the head and the
 * Content-Length body across reads and records the request. answer() then shapes the response from
 * the current CannedReply, and pump() feeds a generated body as the client drains it.
 */
#include "LocalHttpServer.h"

#include <QFile>
#include <QHostAddress>
#include <QSslKey>
#include <QSslSocket>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace kelvandrum::test {

// Hands out TLS sockets that start their handshake at once when the server speaks HTTPS.
class LocalHttpServer::Listener final : public QTcpServer
{
public:
    explicit Listener(std::optional<QSslConfiguration> tls) : m_tls(std::move(tls)) {}

protected:
    // Plain HTTP uses QTcpServer's own socket; with TLS the accepted descriptor is wrapped in a
    // QSslSocket parented to the listener.
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_tls) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        // A descriptor that cannot be adopted is dropped without counting as a connection.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(*m_tls);
        // A client that refuses our certificate just goes; nothing to report.
        QObject::connect(socket, &QSslSocket::sslErrors, socket, [] {});
        // Queued before the handshake starts, so accept() gets the socket at once while encryption
        // proceeds on the event loop.
        addPendingConnection(socket);
        socket->startServerEncryption();
    }

private:
    std::optional<QSslConfiguration> m_tls;
};

struct LocalHttpServer::Connection {
    QPointer<QTcpSocket> socket;
    // Bytes of a streamed body written so far; it is the offset passed to the generator.
    qint64 streamedSent = 0;
    QByteArray buffer;
    bool haveHead = false;
    // Zero when Content-Length is absent or not a number, since toLongLong yields 0.
    qint64 bodyLength = 0;
    RecordedRequest request;
    // While set, further bytes are left unread in the socket.
    bool answered = false;
    // One request was answered and the connection kept open.
    bool kept = false;
};

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // Linear scan in arrival order, so a repeated header yields its first value.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

namespace {

QByteArray tlsFile(const char *name)
{
    // Reads from the directory given by KELVANDRUM_TEST_TLS_DIR at build time; a missing file
    // gives an empty array, which then yields null certificates or keys rather than an error.
    QFile file(QStringLiteral(KELVANDRUM_TEST_TLS_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QList<QSslCertificate> TestTls::caCertificates()
{
    return QSslCertificate::fromData(tlsFile("ca.pem"), QSsl::Pem);
}

QSslConfiguration TestTls::server(bool trusted)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(tlsFile(trusted ? "server.pem" : "untrusted.pem"), QSsl::Pem));
    tls.setPrivateKey(QSslKey(tlsFile(trusted ? "server.key" : "untrusted.key"), QSsl::Ec, QSsl::Pem));
    // The server never asks clients for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

LocalHttpServer::LocalHttpServer() : LocalHttpServer(std::nullopt) {}

LocalHttpServer::LocalHttpServer(const QSslConfiguration &tls) : LocalHttpServer(std::optional<QSslConfiguration>(tls)) {}

LocalHttpServer::LocalHttpServer(std::optional<QSslConfiguration> tls)
    : m_server(std::make_unique<Listener>(tls)), m_tls(std::move(tls))
{
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { accept(); });
    // Port 0 lets the system pick a free port; port() reports it and isListening() tells whether
    // listening worked.
    m_server->listen(QHostAddress::LocalHost, 0);
}

LocalHttpServer::~LocalHttpServer()
{
    m_server->close();
    for (const auto &connection : m_connections)
        if (connection->socket) {
            // Signals are cut before aborting, so no lambda capturing `this` runs while the server
            // is torn down.
            connection->socket->disconnect();
            connection->socket->abort();
            delete connection->socket.data();
        }
}

bool LocalHttpServer::isListening() const
{
    return m_server->isListening();
}

quint16 LocalHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl LocalHttpServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    // A literal address, matching the LocalHost address the server listens on.
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

void LocalHttpServer::setReply(CannedReply reply)
{
    m_reply = std::move(reply);
}

QList<RecordedRequest> LocalHttpServer::requests() const
{
    return m_requests;
}

int LocalHttpServer::connectionCount() const
{
    return m_connectionCount;
}

void LocalHttpServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        m_connections.append(connection);
        Connection *raw = connection.get();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, raw] { readFrom(raw); });
        // Called directly because data may already be buffered before readyRead was connected.
        readFrom(raw);
    }
}

void LocalHttpServer::readFrom(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    if (!socket || connection->answered)
        return;
    connection->buffer += socket->readAll();

    if (!connection->haveHead) {
        const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting on '\n' leaves '\r' at each line's end, which trimmed() removes. For example,
        // "GET /a HTTP/1.1" gives method GET and path /a.
        const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
        connection->buffer.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        connection->request.method = requestLine.value(0);
        connection->request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            // Skips lines with no colon or with an empty name.
            if (colon <= 0)
                continue;
            connection->request.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
        }
        connection->bodyLength = connection->request.header("Content-Length").toLongLong();
        connection->haveHead = true;
    }
    if (connection->buffer.size() < connection->bodyLength)
        return;

    connection->request.body = connection->buffer.left(connection->bodyLength);
    // Bytes beyond the announced body are discarded.
    connection->buffer.clear();
    connection->answered = true;
    m_requests.append(connection->request);

    // The request is recorded but nothing is sent back.
    if (m_reply.stall)
        return;
    // A second request on a kept connection is answered only by hanging up.
    if (connection->kept) {
        socket->disconnectFromHost();
        return;
    }
    // The timer is tied to the socket, so it is dropped if the socket is destroyed first.
    if (m_reply.delay.count() > 0)
        QTimer::singleShot(m_reply.delay, socket, [this, connection] { answer(connection); });
    else
        answer(connection);
}

void LocalHttpServer::answer(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    // The delay may have outlived the connection.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_reply.closeWithoutAnswer) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_reply.status) + ' ' + m_reply.reason + "\r\n";
    for (const auto &[key, value] : m_reply.headers)
        head += key + ": " + value + "\r\n";
    // Precedence is announcedLength, then streamedLength, then the body size. An endless stream
    // gives a negative length, so no header is sent; announcing 100 with a 10-byte body makes the
    // client see a cut-short body.
    const qint64 length = m_reply.announcedLength >= 0 ? m_reply.announcedLength
                          : m_reply.streamed                ? m_reply.streamedLength
                                                            : m_reply.body.size();
    if (!m_reply.omitContentLength && length >= 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += m_reply.keepAliveThenHangUp ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    socket->write(head);
    if (m_reply.stallAfterHeaders)
        return;
    if (m_reply.streamed) {
        // pump runs again on each drain. For TLS it also runs on encryptedBytesWritten, since
        // pending() counts the encrypted buffer.
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, connection] { pump(connection); });
        if (auto *tls = qobject_cast<QSslSocket *>(socket))
            QObject::connect(tls, &QSslSocket::encryptedBytesWritten, tls, [this, connection] { pump(connection); });
        pump(connection);
        return;
    }
    socket->write(m_reply.body);
    if (m_reply.keepAliveThenHangUp) {
        // Ready for the next request on this connection.
        connection->kept = true;
        // The buffer was already cleared when the request was recorded, so the next request is
        // parsed from scratch.
        connection->answered = false;
        connection->haveHead = false;
        connection->bodyLength = 0;
        connection->request = RecordedRequest();
        return;
    }
    // Qt closes only after the queued bytes have been written.
    socket->disconnectFromHost();
}

void LocalHttpServer::pump(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Keeps about one piece queued, so the body is made only as fast as the client reads it.
    constexpr qint64 piece = 64 * 1024;
    const bool endless = m_reply.streamedLength < 0;
    // A TLS socket encrypts at once: what waits is in its encrypted buffer.
    const auto *tls = qobject_cast<QSslSocket *>(socket);
    const auto pending = [socket, tls] { return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
    // With a 100000-byte stream, the first pass writes 65536 bytes and stops because that much is
    // pending; a later drain writes the remaining 34464.
    while (pending() < piece && (endless || connection->streamedSent < m_reply.streamedLength)) {
        const qint64 count = endless ? piece : std::min(piece, m_reply.streamedLength - connection->streamedSent);
        const QByteArray bytes = m_reply.streamed(connection->streamedSent, count);
        // An empty piece from the generator ends this round without closing the connection.
        if (bytes.isEmpty())
            break;
        socket->write(bytes);
        connection->streamedSent += bytes.size();
    }
    if (!endless && connection->streamedSent >= m_reply.streamedLength) {
        // Once a finite body is fully queued, further pumps are cut off and the socket closes
        // after flushing; an endless body runs until the client leaves and the state check at the
        // top stops it.
        QObject::disconnect(socket, nullptr, socket, nullptr);
        socket->disconnectFromHost();
    }
}

} // namespace kelvandrum::test
