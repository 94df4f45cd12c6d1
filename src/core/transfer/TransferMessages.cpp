/*
 * Converts the transfer header and answer to and from JSON objects. Decoding gives none rather
 * than a partial value whenever a key is missing or has the wrong type, so a malformed message
 * from the paired computer is rejected as a whole.
 */
#include "transfer/TransferMessages.h"

#include "link/FrameCodec.h"

#include <QJsonValue>

namespace kelvandrum {

QJsonObject ScreenshotHeader::toJson() const
{
    return QJsonObject{
        {QStringLiteral("v"), QJsonValue(qint64(v))},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("bytes"), QJsonValue(qint64(bytes))},
        {QStringLiteral("from"), from},
    };
}

std::optional<ScreenshotHeader> ScreenshotHeader::fromJson(const QJsonObject &json)
{
    // Json::wholeNumber decides what counts as a number here; a none from it for v or bytes
    // rejects the whole header.
    const std::optional<std::int64_t> v = Json::wholeNumber(json.value(QLatin1String("v")));
    const QJsonValue kind = json.value(QLatin1String("kind"));
    const std::optional<std::int64_t> bytes = Json::wholeNumber(json.value(QLatin1String("bytes")));
    const QJsonValue from = json.value(QLatin1String("from"));
    if (!v || !kind.isString() || !bytes || !from.isString())
        return std::nullopt;
    return ScreenshotHeader{*v, kind.toString(), *bytes, from.toString()};
}

QJsonObject ScreenshotAnswer::toJson() const
{
    QJsonObject json{{QStringLiteral("ok"), ok}};
    if (reason)
        json.insert(QStringLiteral("reason"), *reason);
    return json;
}

std::optional<ScreenshotAnswer> ScreenshotAnswer::fromJson(const QJsonObject &json)
{
    const QJsonValue ok = json.value(QLatin1String("ok"));
    if (!ok.isBool())
        return std::nullopt;
    // An absent or null reason leaves none. A reason of any other non-string type, such as a
    // number or an object, rejects the whole answer, even when ok is valid.
    ScreenshotAnswer answer{ok.toBool(), std::nullopt};
    const QJsonValue reason = json.value(QLatin1String("reason"));
    if (reason.isString())
        answer.reason = reason.toString();
    else if (!reason.isUndefined() && !reason.isNull())
        return std::nullopt;
    return answer;
}

} // namespace kelvandrum
