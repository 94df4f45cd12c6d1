/*
 * Feeds one frame payload to both the screenshot header and answer decoders, and checks that each
 * decoded message encodes and decodes back to an equal one. An answer's reason text must map to a
 * refusal reason and back. Every reason must have a non-empty description. The screenshot and
 * transfer errors must carry the same codes as the answer.
 */
#include "link/FrameCodec.h"
#include "transfer/TransferMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvandrum;

namespace {

// A decoded message survives its own encoding unchanged.
template<typename Message>
void roundTrips(const QByteArray &payload)
{
    try {
        const Message message = FrameCodec::decode<Message>(payload);
        // The 1 GiB limit keeps encode from refusing the message as too big, so only decoding is
        // expected to throw.
        const QByteArray frame = FrameCodec::encode(message.toJson(), std::int64_t(1) << 30);
        if (!(FrameCodec::decode<Message>(frame.mid(FrameCodec::headerSize)) == message))
            std::abort();
    } catch (const SecureChannelError &e) {
        // Bytes that do not decode may only give badFrame; any other kind of error aborts.
        if (e.kind() != SecureChannelError::Case::badFrame)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    roundTrips<ScreenshotHeader>(payload);
    roundTrips<ScreenshotAnswer>(payload);
    try {
        // Decoded again to reach the answer's reason; a payload that is not an answer is passed
        // over by the empty catch below.
        const ScreenshotAnswer answer = FrameCodec::decode<ScreenshotAnswer>(payload);
        const RefusalReason reason = RefusalReasons::fromReason(answer.reason);
        if (RefusalReasons::describe(reason).isEmpty() || TransferError::refused(reason).describe().isEmpty())
            std::abort();
        // A known code reads back as itself; every other text (or none) is the unknown reason.
        if (reason != RefusalReason::unknown && (!answer.reason || RefusalReasons::rawValue(reason) != *answer.reason))
            std::abort();
        if (reason == RefusalReason::unknown && answer.reason
            && RefusalReasons::fromRawValue(*answer.reason).value_or(RefusalReason::unknown) != RefusalReason::unknown)
            std::abort();
        // One branch per reason, so that the fuzzer is rewarded for finding each code.
        switch (reason) {
        case RefusalReason::tooBig:
        case RefusalReason::notPNG:
        case RefusalReason::saveFailed: {
            // The PNG check's and the store's errors answer with these codes.
            const ScreenshotError::Case c = reason == RefusalReason::tooBig ? ScreenshotError::Case::tooBig
                : reason == RefusalReason::notPNG                           ? ScreenshotError::Case::notAPNG
                                                                            : ScreenshotError::Case::saveFailed;
            // For example, a tooBig answer must carry exactly the text that ScreenshotError with
            // Case::tooBig gives as its reason.
            if (ScreenshotError(c).reason() != *answer.reason)
                std::abort();
            break;
        }
        case RefusalReason::notPaired:
        case RefusalReason::notText:
            if (TransferError::refused(reason).reason() != reason)
                std::abort();
            break;
        case RefusalReason::unknown:
            break;
        }
    } catch (const SecureChannelError &) {
    }
    return 0;
}
