#include "text/AIReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvandrum;

namespace {

// The statuses a service answers with, and a few it should not.
constexpr int statuses[] = {200, 201, 204, 299, 300, 400, 401, 403, 404, 429, 500, 503, 199, 0, -1, 600};

void collectStrings(const QJsonValue &value, QStringList &into)
{
    if (value.isString()) {
        into.append(value.toString());
    } else if (value.isObject()) {
        for (const QJsonValue &member : value.toObject())
            collectStrings(member, into);
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectStrings(element, into);
    }
}

bool inSomeString(const QString &piece, const QStringList &strings)
{
    for (const QString &s : strings) {
        if (s.contains(piece))
            return true;
    }
    return false;
}

} // namespace

// The first byte picks the HTTP status, the rest is the reply body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int status = statuses[data[0] % std::size(statuses)];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const bool success = status >= 200 && status <= 299;

    const QJsonDocument document = QJsonDocument::fromJson(body);
    QStringList strings;
    collectStrings(document.object(), strings);

    try {
        const QString text = AIReply::textFromReply(body, status);
        // A text only comes from a successful reply that is a JSON object.
        if (!success || !document.isObject())
            std::abort();
        // Either no text, or trimmed text whose every line is taken from one of the reply's strings.
        if (text != text.trimmed())
            std::abort();
        if (!text.isEmpty()) {
            for (const QString &line : text.split(QLatin1Char('\n'))) {
                if (!inSomeString(line, strings))
                    std::abort();
            }
        }
    } catch (const TextReadError &e) {
        switch (e.kind()) {
        case TextReadError::Case::service:
            // The service's own message, or the status when it gave none.
            if (e.message() != QStringLiteral("HTTP ") + QString::number(status) && !strings.contains(e.message()))
                std::abort();
            break;
        case TextReadError::Case::keyRejected:
            if (status != 401 && status != 403)
                std::abort();
            break;
        case TextReadError::Case::unreadableReply:
            if (!success)
                std::abort();
            break;
        default:
            std::abort();
        }
    }

    // The search under a value only gives the value's own texts.
    for (const QString &found : AIReply::textValues(document.object())) {
        if (!strings.contains(found))
            std::abort();
    }
    return 0;
}
