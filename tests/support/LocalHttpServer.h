#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>

namespace kelvandrum::test {

// One canned HTTP/1.1 answer. The server adds "Content-Length" (unless told not to, in which case
// the body ends when the connection closes) and "Connection: close" (or keep-alive, see below).
struct CannedReply {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Wait this long after the whole request has arrived before answering.
    std::chrono::milliseconds delay{0};
    // Read the request, then never answer (the connection stays open).
    bool stall = false;
    // Read the request, then close the connection without answering (after `delay`).
    bool closeWithoutAnswer = false;
    // Answer the first request on each connection with "Connection: keep-alive" and keep the
    // connection open; read the next request on it, then close it without answering: a server that
    // dropped a kept connection just as the client used it again.
    bool keepAliveThenHangUp = false;
    // Send the status line and headers at once, then never send the body.
    bool stallAfterHeaders = false;
    bool omitContentLength = false;
    // A body made piece by piece as the client takes it, instead of `body`: `streamedLength` bytes
    // (announced as the Content-Length), or without end when negative (no length announced; the
    // body runs until the client goes). `streamed(offset, count)` gives the bytes from `offset`.
    std::function<QByteArray(qint64 offset, qint64 count)> streamed;
    qint64 streamedLength = -1;
    // Announce this Content-Length instead of the body's own, then close after the body: a body
    // cut short when it is larger than the body sent.
    qint64 announcedLength = -1;
};

// The test CA and a server certificate for 127.0.0.1 that it signed (tests/support/tls/).
struct TestTls {
    static QList<QSslCertificate> caCertificates();
    // Signed by the test CA; or, when `trusted` is false, by nobody any test trusts.
    static QSslConfiguration server(bool trusted = true);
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
    // Speaks HTTPS with this configuration (TestTls::server()).
    explicit LocalHttpServer(const QSslConfiguration &tls);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    bool isListening() const;
    quint16 port() const;
    // http://127.0.0.1:<port> (https:// with TLS) followed by the path.
    QUrl url(const QString &path) const;

    void setReply(CannedReply reply);
    // Requests whose head and body have fully arrived, in order.
    QList<RecordedRequest> requests() const;
    // Connections accepted so far, whether or not a whole request came.
    int connectionCount() const;

private:
    explicit LocalHttpServer(std::optional<QSslConfiguration> tls);
    struct Connection;
    void accept();
    void readFrom(Connection *connection);
    void answer(Connection *connection);
    void pump(Connection *connection);

    class Listener;
    std::unique_ptr<QTcpServer> m_server;
    std::optional<QSslConfiguration> m_tls;
    CannedReply m_reply;
    QList<RecordedRequest> m_requests;
    QList<std::shared_ptr<Connection>> m_connections;
    int m_connectionCount = 0;
};

} // namespace kelvandrum::test
