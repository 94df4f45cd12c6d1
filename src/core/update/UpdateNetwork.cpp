#include "update/UpdateNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <cmath>
#include <coroutine>
#include <memory>

namespace kelvandrum {

namespace {

// Takes no cookie and gives none: nothing of one request reaches the next.
class NoCookies final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

int milliseconds(double seconds)
{
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms > 0.0))
        return 1;
    return ms >= 2147483647.0 ? 2147483647 : static_cast<int>(ms);
}

// The connections of one wait; cut at the first sign of life or when the wait's frame goes.
struct ActivityWatch {
    QMetaObject::Connection connections[4];
    void cut()
    {
        for (QMetaObject::Connection &connection : connections)
            QObject::disconnect(connection);
    }
    ~ActivityWatch() { cut(); }
};

// Resumes the awaiting frame at the reply's next sign of life: its head, bytes, its end, or its
// destruction (a reply that dies with its manager never says finished). The watch belongs to the
// awaiting frame, so the frame is resumed once.
class ReplyActivity
{
public:
    ReplyActivity(QNetworkReply *reply, QObject *context, ActivityWatch *watch)
        : m_reply(reply), m_context(context), m_watch(watch)
    {
    }

    bool await_ready() const { return !m_reply || m_reply->isFinished() || m_reply->bytesAvailable() > 0; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        ActivityWatch *watch = m_watch;
        const auto resume = [watch, waiting] {
            watch->cut();
            waiting.resume();
        };
        watch->connections[0] = QObject::connect(m_reply, &QNetworkReply::readyRead, m_context, resume);
        watch->connections[1] = QObject::connect(m_reply, &QNetworkReply::finished, m_context, resume);
        watch->connections[2] = QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_context, resume);
        watch->connections[3] = QObject::connect(m_reply, &QObject::destroyed, m_context, resume);
    }
    void await_resume() const {}

private:
    QPointer<QNetworkReply> m_reply;
    QObject *m_context;
    ActivityWatch *m_watch;
};

} // namespace

UpdateNetwork::UpdateNetwork(QString folderURL, QList<QSslCertificate> caCertificates, UpdateLimits limits,
                             QObject *parent)
    : QObject(parent)
    , m_folderURL(std::move(folderURL))
    , m_caCertificates(std::move(caCertificates))
    , m_limits(limits)
    , m_manager(std::make_unique<QNetworkAccessManager>())
{
    m_manager->setCookieJar(new NoCookies(m_manager.get()));
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // No cache is set, and no one answers authenticationRequired: a request that asks for a
    // password ends with an error, and no credential is ever kept.
}

UpdateNetwork::~UpdateNetwork() = default;

std::optional<QUrl> UpdateNetwork::address(const QString &fileName) const
{
    const QUrl url(m_folderURL + fileName, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QNetworkRequest UpdateNetwork::makeRequest(const QUrl &url, const AppVersion &runningVersion, double idleTimeout) const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("User-Agent", "Kelvandrum/" + runningVersion.text().toUtf8());
    request.setRawHeader("Accept-Language", "en");
    // Qt's transfer time-out counts from the last byte moved: the idle time-out.
    request.setTransferTimeout(milliseconds(idleTimeout));
    if (!m_caCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(m_caCertificates);
        request.setSslConfiguration(tls);
    }
    return request;
}

bool UpdateNetwork::isExpected(const QUrl &reported, const QUrl &asked)
{
    return !reported.isEmpty() && reported.toString(QUrl::FullyEncoded) == asked.toString(QUrl::FullyEncoded);
}

QNetworkReply *UpdateNetwork::get(const QNetworkRequest &request)
{
    QNetworkReply *reply = m_manager->get(request);
    // One request per transfer, never sent again. Qt's HTTP layer sends a request anew, on a new
    // connection, when the server closed the last one before answering (up to three times, and no
    // attribute turns that off). Every new connection needs its own TLS handshake, so a handshake
    // after the reply's request went out, or its second handshake, is such a resend: it is aborted
    // there, before the request goes out. The first try may have gone out on a kept-alive
    // connection, without a handshake of its own, hence the count of requests sent: Qt reports a
    // request sent on the HTTP thread's next turn after writing it, long before a hang-up can be
    // seen and a new connection made, so this thread has that report before the new connection's
    // handshake. The HTTP thread waits while the handshake slot runs, and what is then written on
    // the new connection leaves only on a later turn of that thread's loop, after the abort
    // queued here.
    auto sends = std::make_shared<int>(0);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [sends] { ++*sends; });
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply, sends, handshakes = 0]() mutable {
        if (++handshakes > 1 || *sends > 0)
            reply->abort();
    });
    // The whole transfer's limit; Qt's own time-out only watches for silence.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, [reply] { reply->abort(); });
    limit->start(milliseconds(m_limits.transferTimeLimit));
    return reply;
}

UpdateStream::UpdateStream(UpdateNetwork &network, const QUrl &url, const AppVersion &runningVersion,
                           double idleTimeout)
    : m_url(url), m_context(std::make_unique<QObject>())
{
    m_reply = network.get(network.makeRequest(url, runningVersion, idleTimeout));
    m_reply->setReadBufferSize(pieceBytes);
}

UpdateStream::~UpdateStream()
{
    abandon();
}

void UpdateStream::abandon()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(m_context.get());
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

QCoro::Task<void> UpdateStream::activity()
{
    // A named awaiter: GCC 12 mishandles temporaries built inside a co_await expression.
    ActivityWatch watch;
    ReplyActivity next(m_reply, m_context.get(), &watch);
    co_await next;
}

QCoro::Task<bool> UpdateStream::accepted()
{
    // The head is complete once Qt reports a status, bytes, or the end.
    while (m_reply && !m_reply->isFinished() && m_reply->bytesAvailable() == 0
           && !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await activity();
    if (!m_reply)
        co_return false;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A transport error before or while the head arrived (refused, reset, TLS, password asked).
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool transportFailed = error != QNetworkReply::NoError && static_cast<int>(error) < 200;
    if (!status.isValid() || transportFailed || status.toInt() != 200
        || !UpdateNetwork::isExpected(m_reply->url(), m_url)) {
        abandon();
        co_return false;
    }
    co_return true;
}

QCoro::Task<UpdateStream::Piece> UpdateStream::next()
{
    while (m_reply && m_reply->bytesAvailable() == 0 && !m_reply->isFinished())
        co_await activity();
    if (!m_reply)
        co_return Piece{{}, true};
    if (m_reply->bytesAvailable() > 0)
        co_return Piece{m_reply->read(pieceBytes), false};
    // Finished with nothing left: the end, or an error that cut the body short.
    co_return Piece{{}, m_reply->error() != QNetworkReply::NoError};
}

} // namespace kelvandrum
