#pragma once

#include "base/AppInfo.h"
#include "base/AppVersion.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace kelvandrum {

// The fixed limits of the feed check and the package download; tests pass small ones.
struct UpdateLimits {
    std::int64_t maxFeedBytes = AppInfo::updateMaxVersionFileBytes;
    double checkIdleTimeout = AppInfo::updateCheckTimeout;       // seconds without data
    double downloadIdleTimeout = AppInfo::updateDownloadIdleTimeout;
    double transferTimeLimit = AppInfo::updateDownloadTimeLimit; // one whole transfer
};

// The one set of network rules of the feed check and the package download: one network manager for
// the run that keeps no cookies, no cache and no credentials; GET requests that ignore any cache,
// never follow a redirect, are never sent twice and give up after an idle time-out; an overall
// limit per transfer; and only a direct 200 from the asked address is accepted. A server that asks
// for a password gets none, and a certificate is checked against the given CA certificates (the
// system's when none are given). Main thread only.
class UpdateNetwork final : public QObject
{
    Q_OBJECT
public:
    explicit UpdateNetwork(QString folderURL = QString::fromLatin1(AppInfo::updateFolderURL),
                           QList<QSslCertificate> caCertificates = {}, UpdateLimits limits = {},
                           QObject *parent = nullptr);
    ~UpdateNetwork() override;

    const UpdateLimits &limits() const { return m_limits; }
    // The folder's text followed by the file name, parsed; none when that is not an absolute URL.
    std::optional<QUrl> address(const QString &fileName) const;

    QNetworkRequest makeRequest(const QUrl &url, const AppVersion &runningVersion, double idleTimeout) const;
    // True only when a URL is reported and its text equals the asked one exactly.
    static bool isExpected(const QUrl &reported, const QUrl &asked);

    // Sends a GET on the shared manager; the reply is aborted once the transfer time limit passes.
    // None when the manager is gone.
    QNetworkReply *get(const QNetworkRequest &request);

private:
    QString m_folderURL;
    QList<QSslCertificate> m_caCertificates;
    UpdateLimits m_limits;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

// One streamed GET in the update folder, owned by the coroutine frame that reads it. Its reply is
// aborted and released when it goes, and a manager that goes first takes the reply along, which
// ends any wait here.
class UpdateStream final
{
public:
    // The body is read in pieces of at most this many bytes; Qt buffers no more than that ahead.
    static constexpr qint64 pieceBytes = 65'536;

    UpdateStream(UpdateNetwork &network, const QUrl &url, const AppVersion &runningVersion,
                         double idleTimeout);
    ~UpdateStream();
    UpdateStream(const UpdateStream &) = delete;
    UpdateStream &operator=(const UpdateStream &) = delete;

    // Waits for the response's head and applies the response test: an HTTP response, status 200,
    // reported URL equal to the asked one. False also when the request failed first.
    QCoro::Task<bool> accepted();

    struct Piece {
        QByteArray bytes; // empty at the end of the body or on failure
        bool failed = false;
    };
    // The next bytes of the body; empty bytes with `failed` clear at its end.
    QCoro::Task<Piece> next();

    // Stops the transfer; later calls give failures.
    void abandon();

private:
    QCoro::Task<void> activity();

    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QObject> m_context;
};

} // namespace kelvandrum
