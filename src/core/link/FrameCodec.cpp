#include "link/FrameCodec.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <limits>

namespace kelvandrum {

namespace FrameCodec {

QByteArray encode(const QByteArray &payload, std::int64_t limit)
{
    const auto count = static_cast<std::int64_t>(payload.size());
    // The second test keeps a caller's oversized limit from wrapping the 32-bit length field.
    if (count > limit || count > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        throw SecureChannelError(SecureChannelError::Case::frameTooBig);
    const auto n = static_cast<std::uint32_t>(count);
    QByteArray frame;
    frame.reserve(headerSize + payload.size());
    frame.append(char((n >> 24) & 0xFF));
    frame.append(char((n >> 16) & 0xFF));
    frame.append(char((n >> 8) & 0xFF));
    frame.append(char(n & 0xFF));
    frame.append(payload);
    return frame;
}

QByteArray encode(const QJsonObject &message, std::int64_t limit)
{
    return encode(QJsonDocument(message).toJson(QJsonDocument::Compact), limit);
}

std::int64_t payloadLength(const QByteArray &header, std::int64_t limit)
{
    if (header.size() != headerSize)
        throw SecureChannelError(SecureChannelError::Case::badFrame);
    const auto *b = reinterpret_cast<const unsigned char *>(header.constData());
    const std::int64_t length = (std::int64_t(b[0]) << 24) | (std::int64_t(b[1]) << 16)
        | (std::int64_t(b[2]) << 8) | std::int64_t(b[3]);
    if (length > limit)
        throw SecureChannelError(SecureChannelError::Case::frameTooBig);
    return length;
}

QJsonObject decodeObject(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw SecureChannelError(SecureChannelError::Case::badFrame);
    return document.object();
}

} // namespace FrameCodec

namespace Json {

std::optional<std::int64_t> wholeNumber(const QJsonValue &value)
{
    // isDouble is false for Booleans, strings and null; Qt reports every JSON number as Double.
    if (!value.isDouble())
        return std::nullopt;
    // toInteger gives the default for a fraction, an infinity or a value outside 64 bits, so two
    // different defaults tell "not whole" from a real result.
    // Qt keeps a number written without fraction or exponent exactly when it fits in 64 bits, so
    // every such count reaches its limit check as sent (a count over the limit is refused as too
    // big, not as unreadable).
    const std::int64_t n = value.toInteger(0);
    if (n != value.toInteger(1))
        return std::nullopt;
    return n;
}

} // namespace Json

} // namespace kelvandrum
