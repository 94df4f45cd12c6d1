#include "shots/ScreenshotValidator.h"

#include "shots/ScreenshotError.h"

#include <QImageReader>

#include <png.h>

#include <cstring>

namespace kelvandrum::ScreenshotValidator {

namespace {

constexpr char pngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr std::int64_t signatureSize = 8;
constexpr std::int64_t chunkOverhead = 12; // length, type, CRC

[[noreturn]] void fail(ScreenshotError::Case c)
{
    throw ScreenshotError(c);
}

// What libpng reads from, and the one row buffer it fills.
struct Reading {
    const unsigned char *bytes = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    png_bytep row = nullptr;
};

void readBytes(png_structp png, png_bytep out, std::size_t count)
{
    auto *reading = static_cast<Reading *>(png_get_io_ptr(png));
    if (count > reading->size - reading->at)
        png_error(png, "truncated");
    std::memcpy(out, reading->bytes + reading->at, count);
    reading->at += count;
}

// libpng reports a failure by jumping back to readsEveryRow; nothing is printed.
[[noreturn]] void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Reads the header, every row of every pass into one row buffer, and the chunks after the picture
// up to IEND. A libpng error jumps back here, so this frame holds nothing with a destructor; the
// row buffer lives in `reading` and is freed by the caller.
bool readsEveryRow(png_structp png, png_infop info, Reading *reading)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || std::int64_t(width) * std::int64_t(height) > maxDecodePixels)
        return false;
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    reading->row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, reading->row, nullptr);
    }
    png_read_end(png, info);
    return true;
}

bool decodes(const QByteArray &data)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    Reading reading{reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size()), 0, nullptr};
    bool ok = false;
    if (info) {
        png_set_read_fn(png, &reading, readBytes);
        ok = readsEveryRow(png, info, &reading);
        png_free(png, reading.row);
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

} // namespace

bool endsWithCompleteChunks(const QByteArray &data)
{
    const auto n = std::int64_t(data.size());
    if (n < signatureSize + chunkOverhead)
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    std::int64_t p = signatureSize;
    for (;;) {
        // p + 12 <= n holds here: at the start, and by the room test before every later step.
        const std::int64_t length = (std::int64_t(bytes[p]) << 24) | (std::int64_t(bytes[p + 1]) << 16)
            | (std::int64_t(bytes[p + 2]) << 8) | std::int64_t(bytes[p + 3]);
        const std::int64_t end = p + chunkOverhead + length;
        if (end > n)
            return false;
        if (bytes[p + 4] == 'I' && bytes[p + 5] == 'E' && bytes[p + 6] == 'N' && bytes[p + 7] == 'D')
            return end == n;
        if (end + chunkOverhead > n)
            return false;
        p = end;
    }
}

void validate(const QByteArray &data, std::int64_t limit)
{
    const auto n = std::int64_t(data.size());
    if (n > limit)
        fail(ScreenshotError::Case::tooBig);
    if (n <= signatureSize)
        fail(ScreenshotError::Case::notAPNG);
    if (!data.startsWith(QByteArrayView(pngSignature, signatureSize)))
        fail(ScreenshotError::Case::notAPNG);
    if (!endsWithCompleteChunks(data))
        fail(ScreenshotError::Case::notAPNG);
    if (!decodes(data))
        fail(ScreenshotError::Case::notAPNG);
}

void allowDecodingPicturesUpToTheCap()
{
    constexpr int capMegabytes = int(maxDecodePixels * 4 / (1024 * 1024));
    const int current = QImageReader::allocationLimit();
    if (current != 0 && current < capMegabytes)
        QImageReader::setAllocationLimit(capMegabytes);
}

} // namespace kelvandrum::ScreenshotValidator
