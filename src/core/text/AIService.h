#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace kelvandrum {

class KeyStore;

struct AIModel {
    QString id;
    QString label;
    friend bool operator==(const AIModel &, const AIModel &) = default;
};

// The AI text-reading services. There is one; the settings store validates against it.
enum class AIService { openAI };

namespace AIServices {
inline constexpr AIService allCases[] = {AIService::openAI};
QString rawValue(AIService service);
std::optional<AIService> fromRawValue(const QString &raw);
QString displayName(AIService service);
QString shortName(AIService service);
QString keyPlaceholder(AIService service);
QString keyPageURL(AIService service);
QList<AIModel> models(AIService service);
QString defaultModelID(AIService service);
QList<AIModel> openAIModels();
QString readTextPrompt();

// The trimmed key saved for account "openai", or none (missing, store failure, not UTF-8, blank).
std::optional<QString> savedKey(KeyStore &keys);
// Trims and saves the key's UTF-8 bytes; the store's error passes through.
void saveKey(const QString &key, KeyStore &keys);
} // namespace AIServices

// Why reading text failed. No texts of its own: the send flow picks a notice by case.
class TextReadError final : public std::exception
{
public:
    enum class Case { service, noKey, tooBig, keyRejected, noAnswer, unreadableReply };
    explicit TextReadError(Case c, QString message = {}) : m_case(c), m_message(std::move(message)) {}
    static TextReadError service(QString message) { return TextReadError(Case::service, std::move(message)); }
    Case kind() const { return m_case; }
    // The service's message; only for Case::service.
    const QString &message() const { return m_message; }
    const char *what() const noexcept override;
    friend bool operator==(const TextReadError &a, const TextReadError &b)
    {
        return a.m_case == b.m_case && a.m_message == b.m_message;
    }

private:
    Case m_case;
    QString m_message;
};

} // namespace kelvandrum
