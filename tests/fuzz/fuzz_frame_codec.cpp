#include "link/FrameCodec.h"

#include <QJsonArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvandrum;

namespace {

// Every number anywhere in the message goes through the whole-number reader.
void readNumbers(const QJsonValue &value, int depth)
{
    if (depth > 64)
        return;
    // A whole number read is the number sent: never a Boolean, never a fraction cut off.
    if (const auto n = Json::wholeNumber(value)) {
        if (value.isBool() || static_cast<double>(*n) != value.toDouble())
            std::abort();
    }
    if (value.isObject()) {
        for (const QJsonValue &v : value.toObject())
            readNumbers(v, depth + 1);
    } else if (value.isArray()) {
        for (const QJsonValue &v : value.toArray())
            readNumbers(v, depth + 1);
    }
}

} // namespace

// The input is what arrives on the link: a header, then a payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::int64_t limit = 65'536;
    try {
        const std::int64_t length = FrameCodec::payloadLength(bytes.left(FrameCodec::headerSize), limit);
        if (length < 0 || length > limit)
            std::abort();
    } catch (const SecureChannelError &) {
    }
    try {
        const QJsonObject object = FrameCodec::decodeObject(bytes.mid(FrameCodec::headerSize));
        readNumbers(object, 0);
        // A message that was read is framed again within the same limit or refused as too big.
        try {
            const QByteArray frame = FrameCodec::encode(object, limit);
            if (FrameCodec::payloadLength(frame.left(FrameCodec::headerSize), limit) != frame.size() - 4)
                std::abort();
            if (FrameCodec::decodeObject(frame.mid(FrameCodec::headerSize)) != object)
                std::abort();
        } catch (const SecureChannelError &e) {
            if (e.kind() != SecureChannelError::Case::frameTooBig)
                std::abort();
        }
    } catch (const SecureChannelError &e) {
        if (e.kind() != SecureChannelError::Case::badFrame)
            std::abort();
    }
    return 0;
}
