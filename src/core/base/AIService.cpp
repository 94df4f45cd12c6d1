/*
 * Maps the one AI service to its stored setting text, display texts, key-entry hints, model list,
 * default model and text-reading prompt, and reads and writes its key through KeyStore under a
 * single fixed account. Each per-service function switches over the enum and names every case.
 * savedKey wraps readSavedKey and turns any thrown store error into no key. Callers pick between
 * the two by whether a store that cannot answer must differ from a missing key.
 */
#include "base/AIService.h"

#include "base/KeyStore.h"

#include <QStringDecoder>

namespace kelvandrum {

namespace {
// saveKey and readSavedKey both use this account, so a key saved by one is the key the other
// finds.
constexpr char openAIAccount[] = "openai";
} // namespace

namespace AIServices {

QString rawValue(AIService service)
{
    return QString::fromLatin1(textOf(rawValues, service));
}

std::optional<AIService> fromRawValue(const QString &raw)
{
    return valueOf(rawValues, raw);
}

QString displayName(AIService service)
{
    switch (service) {
    case AIService::openAI: return QStringLiteral("OpenAI");
    }
    // Only a value outside the enum gets here; the empty return gives every path a result.
    Q_UNREACHABLE();
    return {};
}

QString shortName(AIService service)
{
    switch (service) {
    case AIService::openAI: return QStringLiteral("OpenAI");
    }
    Q_UNREACHABLE();
    return {};
}

QString keyPlaceholder(AIService service)
{
    switch (service) {
    case AIService::openAI: return QStringLiteral("sk-\u2026");
    }
    Q_UNREACHABLE();
    return {};
}

QString keyPageURL(AIService service)
{
    switch (service) {
    case AIService::openAI: return QStringLiteral("https://platform.openai.com/api-keys");
    }
    Q_UNREACHABLE();
    return {};
}

QList<AIModel> models(AIService service)
{
    switch (service) {
    case AIService::openAI: return openAIModels();
    }
    Q_UNREACHABLE();
    return {};
}

QString defaultModelID(AIService service)
{
    switch (service) {
    // This id must match a row of openAIModels; it is that list's first row, which the list names
    // as the default.
    case AIService::openAI: return QStringLiteral("gpt-5-mini");
    }
    Q_UNREACHABLE();
    return {};
}

QList<AIModel> openAIModels()
{
    // Picker order; the first row is also the default.
    return {
        {QStringLiteral("gpt-5-mini"), QStringLiteral("GPT-5 mini \u2014 balanced")},
        {QStringLiteral("gpt-5.4-mini"), QStringLiteral("GPT-5.4 mini \u2014 newer")},
        {QStringLiteral("gpt-5.4-nano"), QStringLiteral("GPT-5.4 nano \u2014 lowest cost")},
        {QStringLiteral("gpt-5.4"), QStringLiteral("GPT-5.4 \u2014 best quality")},
    };
}

QString readTextPrompt()
{
    return QStringLiteral("Extract the visible text from this image. Return only the extracted text. Preserve line "
                          "breaks when they are useful. If no text is visible, return an empty string.");
}

std::optional<QString> readSavedKey(KeyStore &keys)
{
    const std::optional<QByteArray> bytes = keys.key(QString::fromLatin1(openAIAccount));
    if (!bytes)
        return std::nullopt;
    // With a stateless decoder, bytes that are not valid UTF-8 set hasError. Such a key is then
    // reported as missing instead of being decoded with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    // A key of only whitespace counts as none; surrounding spaces or line breaks never reach the
    // service.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> savedKey(KeyStore &keys)
{
    try {
        return readSavedKey(keys);
    } catch (...) {
        // A store that cannot answer is the same as no key for these callers: the user is asked to
        // enter one again.
        return std::nullopt;
    }
}

void saveKey(const QString &key, KeyStore &keys)
{
    // Trims before encoding, so the trim on reading finds nothing more to remove. Errors from the
    // store's save reach the caller.
    keys.save(key.trimmed().toUtf8(), QString::fromLatin1(openAIAccount));
}

} // namespace AIServices

} // namespace kelvandrum
