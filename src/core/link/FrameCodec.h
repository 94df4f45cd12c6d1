#pragma once

#include "link/SecureChannelError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <optional>

namespace kelvandrum {

// Frames on the link: a 4-byte unsigned big-endian length, then that many bytes of JSON. The raw
// payload of a transfer is not framed.
namespace FrameCodec {

inline constexpr int headerSize = 4;

// Fails with frameTooBig when the payload is longer than the limit (equal is accepted).
QByteArray encode(const QByteArray &payload, std::int64_t limit);
// Compact JSON of the message, then framed as above.
QByteArray encode(const QJsonObject &message, std::int64_t limit);
// Reads a received header: badFrame unless exactly 4 bytes, frameTooBig over the limit.
std::int64_t payloadLength(const QByteArray &header, std::int64_t limit);
// The payload as a JSON object; badFrame when it is not one.
QJsonObject decodeObject(const QByteArray &payload);

// Decodes a message type that has `static std::optional<T> fromJson(const QJsonObject &)`;
// any failure is badFrame.
template<typename Message>
Message decode(const QByteArray &payload)
{
    std::optional<Message> message = Message::fromJson(decodeObject(payload));
    if (!message)
        throw SecureChannelError(SecureChannelError::Case::badFrame);
    return *std::move(message);
}

} // namespace FrameCodec

namespace Json {
// A JSON number that is a whole number within 64 bits (no fraction dropped, no wrap) and not a
// Boolean; none otherwise. Guards every count that a peer or server sends.
std::optional<std::int64_t> wholeNumber(const QJsonValue &value);
} // namespace Json

} // namespace kelvandrum
