#include "LocalHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace kelvandrum::test {

struct LocalHttpServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool haveHead = false;
    qint64 bodyLength = 0;
    RecordedRequest request;
    bool answered = false;
};

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

LocalHttpServer::LocalHttpServer()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    m_server.listen(QHostAddress::LocalHost, 0);
}

LocalHttpServer::~LocalHttpServer()
{
    m_server.close();
    for (const auto &connection : m_connections)
        if (connection->socket) {
            connection->socket->disconnect();
            connection->socket->abort();
            delete connection->socket.data();
        }
}

bool LocalHttpServer::isListening() const
{
    return m_server.isListening();
}

quint16 LocalHttpServer::port() const
{
    return m_server.serverPort();
}

QUrl LocalHttpServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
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
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_connectionCount;
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        m_connections.append(connection);
        Connection *raw = connection.get();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, raw] { readFrom(raw); });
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
        const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
        connection->buffer.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        connection->request.method = requestLine.value(0);
        connection->request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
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
    connection->buffer.clear();
    connection->answered = true;
    m_requests.append(connection->request);

    if (m_reply.stall)
        return;
    if (m_reply.delay.count() > 0)
        QTimer::singleShot(m_reply.delay, socket, [this, connection] { answer(connection); });
    else
        answer(connection);
}

void LocalHttpServer::answer(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_reply.status) + ' ' + m_reply.reason + "\r\n";
    for (const auto &[key, value] : m_reply.headers)
        head += key + ": " + value + "\r\n";
    if (!m_reply.omitContentLength)
        head += "Content-Length: " + QByteArray::number(m_reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (m_reply.stallAfterHeaders)
        return;
    socket->write(m_reply.body);
    socket->disconnectFromHost();
}

} // namespace kelvandrum::test
