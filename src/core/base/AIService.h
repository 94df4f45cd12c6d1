#pragma once

#include "base/EnumText.h"

#include <QList>
#include <QString>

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
// The value stored under the "aiService" setting.
inline constexpr EnumText<AIService> rawValues[] = {{AIService::openAI, "openai"}};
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
// The same, except that a store that cannot answer (a locked keyring) throws its error: a key
// that cannot be read is not a missing key.
std::optional<QString> readSavedKey(KeyStore &keys);
// Trims and saves the key's UTF-8 bytes; the store's error passes through.
void saveKey(const QString &key, KeyStore &keys);
} // namespace AIServices

} // namespace kelvandrum
