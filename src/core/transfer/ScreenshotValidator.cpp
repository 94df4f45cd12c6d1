#include "transfer/ScreenshotValidator.h"

#include "transfer/TransferMessages.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <mutex>

namespace kelvandrum::ScreenshotValidator {

namespace {

constexpr char pngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr std::int64_t signatureSize = 8;
constexpr std::int64_t chunkOverhead = 12; // length, type, CRC

[[noreturn]] void fail(ScreenshotError::Case c)
{
    throw ScreenshotError(c);
}

// Qt refuses to allocate pictures over a process-wide limit (128 MiB by default), which would turn a
// large but honest screenshot into notAPNG. The pixel cap below is the real guard; the limit is
// raised once to what a picture at that cap takes at four bytes a pixel, never lowered.
void allowPicturesUpToTheCap()
{
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr int capMegabytes = int(maxDecodePixels * 4 / (1024 * 1024));
        const int current = QImageReader::allocationLimit();
        if (current != 0 && current < capMegabytes)
            QImageReader::setAllocationLimit(capMegabytes);
    });
}

bool decodes(const QByteArray &data)
{
    allowPicturesUpToTheCap();
    QBuffer buffer;
    buffer.setData(data); // shares the bytes, no copy
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    // The signature is already checked, so naming the format changes nothing but keeps every other
    // image plugin away from peer bytes.
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return false;
    // Reads only the header: the announced size is refused before any pixel is inflated.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return false;
    if (std::int64_t(size.width()) * std::int64_t(size.height()) > maxDecodePixels)
        return false;
    // For 8-bit colour pictures (every screenshot) the PNG reader inflates and unfilters every row
    // into one row buffer when asked for a smaller size, so the whole stream is checked without a
    // full-size picture in memory. Other kinds decode at full size and are scaled afterwards.
    const QImage::Format format = reader.imageFormat();
    if ((format == QImage::Format_RGB32 || format == QImage::Format_ARGB32) && (size.width() > 1 || size.height() > 1))
        reader.setScaledSize(QSize(1, 1));
    const QImage probe = reader.read();
    return !probe.isNull();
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

} // namespace kelvandrum::ScreenshotValidator
