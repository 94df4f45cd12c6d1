#include "shots/ScreenshotError.h"
#include "shots/ScreenshotValidator.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvandrum;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // As the app does at start-up.
    ScreenshotValidator::allowDecodingPicturesUpToTheCap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The fuzzer hands over a buffer of exactly the input's size, so a read past the end is caught.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool walked = ScreenshotValidator::endsWithCompleteChunks(bytes);
    try {
        ScreenshotValidator::validate(bytes, 52'428'800);
        // Whatever passes has a whole chunk structure, and the app can show it: Qt decodes it. Only
        // checked for pictures of up to 4 million pixels, so that one run stays fast.
        if (!walked)
            std::abort();
        const auto *ihdr = reinterpret_cast<const unsigned char *>(bytes.constData()) + 16;
        const std::uint64_t width = (std::uint64_t(ihdr[0]) << 24) | (ihdr[1] << 16) | (ihdr[2] << 8) | ihdr[3];
        const std::uint64_t height = (std::uint64_t(ihdr[4]) << 24) | (ihdr[5] << 16) | (ihdr[6] << 8) | ihdr[7];
        if (width * height <= (1u << 22) && QImage::fromData(bytes, "PNG").isNull())
            std::abort();
    } catch (const ScreenshotError &e) {
        if (e.kind() != ScreenshotError::Case::notAPNG)
            std::abort();
    }
    return 0;
}
