#include "transfer/TransferMessages.h"

#include "link/FrameCodec.h"

#include <QJsonValue>

namespace kelvandrum {

namespace RefusalReasons {

namespace {
constexpr RefusalReason allReasons[] = {RefusalReason::notPaired, RefusalReason::tooBig, RefusalReason::notPNG,
                                        RefusalReason::notText,   RefusalReason::saveFailed, RefusalReason::unknown};

const char *code(RefusalReason reason)
{
    switch (reason) {
    case RefusalReason::notPaired:
        return "not-paired";
    case RefusalReason::tooBig:
        return "too-big";
    case RefusalReason::notPNG:
        return "not-png";
    case RefusalReason::notText:
        return "not-text";
    case RefusalReason::saveFailed:
        return "save-failed";
    case RefusalReason::unknown:
        break;
    }
    return "unknown";
}

const char *description(RefusalReason reason)
{
    switch (reason) {
    case RefusalReason::notPaired:
        return "not paired";
    case RefusalReason::tooBig:
        return "too big";
    case RefusalReason::notPNG:
        return "not a PNG";
    case RefusalReason::notText:
        return "not text";
    case RefusalReason::saveFailed:
        return "save failed";
    case RefusalReason::unknown:
        break;
    }
    return "unknown reason";
}
} // namespace

QString rawValue(RefusalReason reason)
{
    return QString::fromLatin1(code(reason));
}

std::optional<RefusalReason> fromRawValue(const QString &raw)
{
    for (RefusalReason reason : allReasons) {
        if (raw == QLatin1String(code(reason)))
            return reason;
    }
    return std::nullopt;
}

RefusalReason fromReason(const std::optional<QString> &reason)
{
    if (!reason)
        return RefusalReason::unknown;
    return fromRawValue(*reason).value_or(RefusalReason::unknown);
}

QString describe(RefusalReason reason)
{
    return QString::fromLatin1(description(reason));
}

} // namespace RefusalReasons

QString TransferError::describe() const
{
    return QString::fromLatin1(what());
}

const char *TransferError::what() const noexcept
{
    switch (m_case) {
    case Case::refused:
        // Spelled out per reason so that what() can hand back a string that outlives the call.
        switch (m_reason) {
        case RefusalReason::notPaired:
            return "refused: not paired";
        case RefusalReason::tooBig:
            return "refused: too big";
        case RefusalReason::notPNG:
            return "refused: not a PNG";
        case RefusalReason::notText:
            return "refused: not text";
        case RefusalReason::saveFailed:
            return "refused: save failed";
        case RefusalReason::unknown:
            break;
        }
        return "refused: unknown reason";
    case Case::notPaired:
        return "not paired";
    case Case::notFound:
        return "not found";
    case Case::unreachable:
        break;
    }
    return "unreachable";
}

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
    ScreenshotAnswer answer{ok.toBool(), std::nullopt};
    const QJsonValue reason = json.value(QLatin1String("reason"));
    if (reason.isString())
        answer.reason = reason.toString();
    else if (!reason.isUndefined() && !reason.isNull())
        return std::nullopt;
    return answer;
}

QString ScreenshotError::reason() const
{
    switch (m_case) {
    case Case::notAPNG:
        return RefusalReasons::rawValue(RefusalReason::notPNG);
    case Case::tooBig:
        return RefusalReasons::rawValue(RefusalReason::tooBig);
    case Case::saveFailed:
        break;
    }
    return RefusalReasons::rawValue(RefusalReason::saveFailed);
}

QString ScreenshotError::describe() const
{
    return QString::fromLatin1(what());
}

const char *ScreenshotError::what() const noexcept
{
    switch (m_case) {
    case Case::notAPNG:
        return "not a PNG";
    case Case::tooBig:
        return "too big";
    case Case::saveFailed:
        break;
    }
    return "save failed";
}

} // namespace kelvandrum
