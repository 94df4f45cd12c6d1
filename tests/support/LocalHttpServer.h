#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <memory>

namespace kelvandrum::test {

// One canned HTTP/1.1 answer. The server adds "Content-Length" (unless told not to, in which case
// the body ends when the connection closes) and "Connection: close".
struct CannedReply {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Wait this long after the whole request has arrived before answering.
    std::chrono::milliseconds delay{0};
    // Read the request, then never answer (the connection stays open).
    bool stall = false;
    // Send the status line and headers at once, then never send the body.
    bool stallAfterHeaders = false;
    bool omitContentLength = false;
};

struct RecordedRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or a null array.
    QByteArray header(const QByteArray &name) const;
};

// A small HTTP server on 127.0.0.1 for tests of HTTP clients: it records every request it gets and
// answers each with the current canned reply. Lives on the thread that made it.
class LocalHttpServer final
{
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    bool isListening() const;
    quint16 port() const;
    // http://127.0.0.1:<port> followed by the path.
    QUrl url(const QString &path) const;

    void setReply(CannedReply reply);
    // Requests whose head and body have fully arrived, in order.
    QList<RecordedRequest> requests() const;
    // Connections accepted so far, whether or not a whole request came.
    int connectionCount() const;

private:
    struct Connection;
    void accept();
    void readFrom(Connection *connection);
    void answer(Connection *connection);

    QTcpServer m_server;
    CannedReply m_reply;
    QList<RecordedRequest> m_requests;
    QList<std::shared_ptr<Connection>> m_connections;
    int m_connectionCount = 0;
};

} // namespace kelvandrum::test
