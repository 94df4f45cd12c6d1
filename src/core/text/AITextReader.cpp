#include "text/AITextReader.h"

#include "text/AIReply.h"

#include "base/BlockingCalls.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/NoticeText.h"
#include "base/SettingsStore.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrent>

#include <QCoro/QCoroFuture>

#include <cmath>
#include <coroutine>
#include <memory>
#include <new>

namespace kelvandrum {

namespace {

// Owns a reply and frees it once the event loop is back. Its signals are cut first, so nothing
// calls back into the coroutine frame that owned it, and a request still running stops here. The
// reply is a child of its network manager: when the manager goes first, it takes the reply along.
class OwnedReply
{
public:
    explicit OwnedReply(QNetworkReply *reply) : m_reply(reply) {}
    OwnedReply(const OwnedReply &) = delete;
    OwnedReply &operator=(const OwnedReply &) = delete;
    ~OwnedReply()
    {
        if (!m_reply)
            return;
        m_reply->disconnect();
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }
    QNetworkReply *get() const { return m_reply; }

private:
    QPointer<QNetworkReply> m_reply;
};

// The two connections of one wait for a reply; cut when the wait ends or its frame goes.
struct ReplyWatch {
    QMetaObject::Connection finished;
    QMetaObject::Connection gone;
    void cut()
    {
        QObject::disconnect(finished);
        QObject::disconnect(gone);
    }
    ~ReplyWatch() { cut(); }
};

// Resumes the awaiting coroutine when the reply has finished or has been destroyed, whichever
// comes first: a reply that dies with its manager never says finished. The context and the watch
// belong to the awaiting frame and outlive the wait, so a resumed frame that runs to its end does
// not pull the connection's receiver away mid-call.
class FinishedOrGone
{
public:
    FinishedOrGone(QNetworkReply *reply, QObject *context, ReplyWatch *watch)
        : m_reply(reply), m_context(context), m_watch(watch)
    {
    }

    bool await_ready() const { return !m_reply || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        ReplyWatch *watch = m_watch;
        const auto resume = [watch, waiting] {
            watch->cut();
            waiting.resume();
        };
        watch->finished = QObject::connect(m_reply, &QNetworkReply::finished, m_context, resume);
        watch->gone = QObject::connect(m_reply, &QObject::destroyed, m_context, resume);
    }
    void await_resume() const {}

private:
    QPointer<QNetworkReply> m_reply;
    QObject *m_context;
    ReplyWatch *m_watch;
};

// Errors that mean no whole HTTP answer arrived (connection, time-out, broken framing), as opposed
// to the error codes Qt derives from an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return (code >= 1 && code <= 99) || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}

} // namespace

AITextReader::AITextReader(SettingsStore &settings, KeyStore &keys, QNetworkAccessManager *session, QUrl endpoint,
                           double timeout)
    : m_settings(settings)
    , m_keys(keys)
    , m_session(session)
    , m_endpoint(std::move(endpoint))
    , m_timeout(timeout)
{
}

QString AITextReader::serviceName() const
{
    return AIServices::shortName(m_settings.aiService());
}

QCoro::Task<bool> AITextReader::isReady() const
{
    KeyStore *keys = &m_keys;
    QCoro::Task<std::optional<QString>> asking =
        onKeyStorePool<std::optional<QString>>([keys] { return AIServices::savedKey(*keys); });
    const std::optional<QString> key = co_await std::move(asking);
    co_return key.has_value();
}

bool AITextReader::isSendable(const QString &key)
{
    // The key goes into the Authorization header as it is: a control character would end or split
    // the header, and a bearer token is printable ASCII anyway.
    for (const QChar c : key)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

std::optional<QByteArray> AITextReader::requestBody(const QString &modelID, const QByteArray &png)
{
    try {
        const QJsonObject text{{QStringLiteral("type"), QStringLiteral("input_text")},
                               {QStringLiteral("text"), AIServices::readTextPrompt()}};
        const QJsonObject image{
            {QStringLiteral("type"), QStringLiteral("input_image")},
            {QStringLiteral("image_url"), QString::fromLatin1("data:image/png;base64," + png.toBase64())}};
        const QJsonObject message{{QStringLiteral("role"), QStringLiteral("user")},
                                  {QStringLiteral("content"), QJsonArray{text, image}}};
        const QJsonObject body{{QStringLiteral("model"), modelID},
                               {QStringLiteral("input"), QJsonArray{message}},
                               {QStringLiteral("max_output_tokens"), qint64(AppInfo::textMaxOutputTokens)}};
        QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        if (json.isEmpty())
            return std::nullopt;
        return json;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

QCoro::Task<QString> AITextReader::readText(QByteArray png)
{
    // Everything needed after the first suspension is copied into the frame.
    const AIService service = m_settings.aiService();
    const QByteArray name = AIServices::shortName(service).toUtf8();
    const QString model = m_settings.model(service);
    const QPointer<QNetworkAccessManager> session = m_session;
    const QUrl endpoint = m_endpoint;
    const double timeout = m_timeout;
    KeyStore *keys = &m_keys;
    const qint64 pngBytes = png.size();

    // The key store may block on the Secret Service: asked on its own pool.
    QCoro::Task<std::optional<QString>> asking =
        onKeyStorePool<std::optional<QString>>([keys] { return AIServices::savedKey(*keys); });
    const std::optional<QString> key = co_await std::move(asking);
    if (!key) {
        qCInfo(lcText, "get text: %s no saved key", name.constData());
        throw TextReadError(TextReadError::Case::noKey);
    }
    // A key that no header can carry is not sent; the service could not have accepted it either,
    // so the user hears that the key was not accepted rather than being sent to enter one.
    if (!isSendable(*key)) {
        qCInfo(lcText, "get text: %s the saved key cannot be sent", name.constData());
        throw TextReadError(TextReadError::Case::keyRejected);
    }
    const QByteArray bearer = QByteArrayLiteral("Bearer ") + key->toLatin1();
    if (pngBytes > AppInfo::textMaxPNGBytes) {
        qCInfo(lcText, "get text: %s too big, %lld bytes", name.constData(), static_cast<long long>(pngBytes));
        throw TextReadError(TextReadError::Case::tooBig);
    }

    // The Base64 body of a big picture takes a while to build: off the calling thread.
    QFuture<std::optional<QByteArray>> preparing = QtConcurrent::run(&AITextReader::requestBody, model, png);
    png = QByteArray();
    std::optional<QByteArray> body = co_await preparing;

    qCInfo(lcText, "get text: %s %s", name.constData(), qUtf8Printable(model));

    QElapsedTimer started;
    started.start();
    const auto secondsSinceStart = [&started] { return static_cast<double>(started.nsecsElapsed()) / 1e9; };

    // A request without its body would only earn a confusing answer from the service.
    if (!body || !session) {
        qCInfo(lcText, "get text: %s no answer in %.6fs", name.constData(), secondsSinceStart());
        throw TextReadError(TextReadError::Case::noAnswer);
    }

    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), bearer);
    // A redirect would carry the key to another place; a 3xx is just a status that is not 2xx.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(std::ceil(timeout * 1000.0)));

    QObject waiter;
    const OwnedReply reply(session->post(request, *body));
    body.reset();
    // Bounded buffering: Qt holds at most this much before we take it.
    reply.get()->setReadBufferSize(64 * 1024);

    // The body is taken as it arrives and never kept beyond maxReplyBytes: a larger reply is cut off
    // and then treated like a body that is not JSON ("unreadable" on 2xx, else "HTTP <status>").
    QByteArray received;
    bool tooLarge = false;
    QNetworkReply *raw = reply.get();
    const auto drain = [raw, &received, &tooLarge] {
        while (!tooLarge && raw->bytesAvailable() > 0) {
            const QByteArray chunk = raw->read(qMin<qint64>(raw->bytesAvailable(), 64 * 1024));
            if (received.size() + chunk.size() > maxReplyBytes) {
                tooLarge = true;
                received = QByteArray();
                raw->abort();
                return;
            }
            received.append(chunk);
        }
    };
    const auto checkAnnouncedLength = [raw, &received, &tooLarge] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (!tooLarge && length.isValid() && length.toLongLong() > maxReplyBytes) {
            tooLarge = true;
            received = QByteArray();
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, checkAnnouncedLength);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);

    {
        // A named awaiter: GCC 12 mishandles temporaries built inside a co_await expression.
        ReplyWatch watch;
        FinishedOrGone finished(raw, &waiter, &watch);
        co_await finished;
    }
    const double seconds = secondsSinceStart();
    if (!reply.get()) {
        qCInfo(lcText, "get text: %s no answer in %.6fs", name.constData(), seconds);
        throw TextReadError(TextReadError::Case::noAnswer);
    }
    drain();

    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool answered = statusAttribute.isValid() && (tooLarge || !isTransportError(raw->error()));
    if (!answered) {
        qCInfo(lcText, "get text: %s no answer in %.6fs", name.constData(), seconds);
        throw TextReadError(TextReadError::Case::noAnswer);
    }
    const int status = statusAttribute.toInt();
    qCInfo(lcText, "get text: %s HTTP %lld in %.6fs", name.constData(), static_cast<long long>(status), seconds);

    const QString text = AIReply::textFromReply(tooLarge ? QByteArray() : received, status);
    qCInfo(lcText, "get text: %s %lld characters", name.constData(), static_cast<long long>(NoticeText::characterCount(text)));
    co_return text;
}

} // namespace kelvandrum
