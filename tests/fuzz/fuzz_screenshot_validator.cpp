#include "transfer/ScreenshotValidator.h"
#include "transfer/TransferMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvandrum;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The fuzzer hands over a buffer of exactly the input's size, so a read past the end is caught.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool walked = ScreenshotValidator::endsWithCompleteChunks(bytes);
    try {
        ScreenshotValidator::validate(bytes, 52'428'800);
        // Whatever passes has a whole chunk structure.
        if (!walked)
            std::abort();
    } catch (const ScreenshotError &e) {
        if (e.kind() != ScreenshotError::Case::notAPNG)
            std::abort();
    }
    return 0;
}
