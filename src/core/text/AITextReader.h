#pragma once

#include "base/AIService.h"
#include "text/TextReadError.h"
#include "base/AppInfo.h"
#include "base/TextReading.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace kelvandrum {

class KeyStore;
class SettingsStore;

// Reads the text in a screenshot with the AI service chosen in the settings, using the user's own
// key. Holds no state of its own; the settings, key store and network manager belong to the caller
// and must outlive every read. Call readText on the network manager's thread.
class AITextReader final : public TextReading
{
public:
    static constexpr char openAIResponsesURL[] = "https://api.openai.com/v1/responses";
    // Replies are read up to this size; a larger body is dropped unread (see readText).
    static constexpr qint64 maxReplyBytes = 4 * 1024 * 1024;

    AITextReader(SettingsStore &settings, KeyStore &keys, QNetworkAccessManager *session,
                 QUrl endpoint = QUrl(QString::fromLatin1(openAIResponsesURL)),
                 double timeout = AppInfo::textRequestTimeout);

    QString serviceName() const override;
    // True when a key is saved. Asked of the key store on its own pool, off the calling thread.
    QCoro::Task<bool> isReady() const override;
    // Fails with TextReadError.
    QCoro::Task<QString> readText(QByteArray png) override;

    // The request body: model, the prompt and the picture as a PNG data URL, the output-token limit.
    // None when it cannot be built.
    static std::optional<QByteArray> requestBody(const QString &modelID, const QByteArray &png);

    // Whether a saved key can go into an HTTP header as it is.
    static bool isSendable(const QString &key);

private:
    SettingsStore &m_settings;
    KeyStore &m_keys;
    QPointer<QNetworkAccessManager> m_session;
    QUrl m_endpoint;
    double m_timeout;
};

} // namespace kelvandrum
