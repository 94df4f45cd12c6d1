#include "shots/ScreenshotValidator.h"

#include "shots/ScreenshotError.h"

#include <QImageReader>

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvandrum::ScreenshotValidator {

namespace {

constexpr char pngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr std::int64_t signatureSize = 8;
constexpr std::int64_t chunkOverhead = 12; // length, type, CRC

[[noreturn]] void fail(ScreenshotError::Case c)
{
    throw ScreenshotError(c);
}

// Where the bytes of a check come from: memory or a file. Reads are at absolute offsets.
class Source
{
public:
    virtual ~Source() = default;
    virtual std::int64_t size() const = 0;
    // Exactly `count` bytes from `at`, or false.
    virtual bool readAt(std::int64_t at, unsigned char *out, std::int64_t count) const = 0;
};

class MemorySource final : public Source
{
public:
    explicit MemorySource(const QByteArray &data) : m_data(data) {}
    std::int64_t size() const override { return m_data.size(); }
    bool readAt(std::int64_t at, unsigned char *out, std::int64_t count) const override
    {
        if (at < 0 || count < 0 || at + count > m_data.size())
            return false;
        std::memcpy(out, m_data.constData() + at, std::size_t(count));
        return true;
    }

private:
    const QByteArray &m_data;
};

class FileSource final : public Source
{
public:
    FileSource(int fd, std::int64_t size) : m_fd(fd), m_size(size) {}
    std::int64_t size() const override { return m_size; }
    bool readAt(std::int64_t at, unsigned char *out, std::int64_t count) const override
    {
        if (at < 0 || count < 0 || at + count > m_size)
            return false;
        while (count > 0) {
            const ssize_t got = ::pread(m_fd, out, std::size_t(count), off_t(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            out += got;
            at += got;
            count -= got;
        }
        return true;
    }

private:
    int m_fd;
    std::int64_t m_size;
};

// Reads a source front to back through one buffer of a fixed size; a bounded skip ahead stays in
// the buffer when it can.
class SequentialReader
{
public:
    static constexpr std::int64_t bufferBytes = 65'536;

    explicit SequentialReader(const Source &source) : m_source(source) {}

    bool read(std::int64_t at, unsigned char *out, std::int64_t count)
    {
        while (count > 0) {
            if (at < m_start || at >= m_start + m_filled) {
                const std::int64_t want = std::min(bufferBytes, m_source.size() - at);
                if (want <= 0 || !m_source.readAt(at, m_buffer, want))
                    return false;
                m_start = at;
                m_filled = want;
            }
            const std::int64_t offset = at - m_start;
            const std::int64_t piece = std::min(count, m_filled - offset);
            std::memcpy(out, m_buffer + offset, std::size_t(piece));
            out += piece;
            at += piece;
            count -= piece;
        }
        return true;
    }

private:
    const Source &m_source;
    unsigned char m_buffer[bufferBytes];
    std::int64_t m_start = 0;
    std::int64_t m_filled = 0;
};

// What libpng reads from, and the one row buffer it fills.
struct Reading {
    SequentialReader *reader = nullptr;
    std::int64_t size = 0;
    std::int64_t at = 0;
    png_bytep row = nullptr;
};

void readBytes(png_structp png, png_bytep out, std::size_t count)
{
    auto *reading = static_cast<Reading *>(png_get_io_ptr(png));
    if (std::int64_t(count) > reading->size - reading->at
        || !reading->reader->read(reading->at, out, std::int64_t(count)))
        png_error(png, "truncated");
    reading->at += std::int64_t(count);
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

bool decodes(const Source &source)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    auto reader = std::make_unique<SequentialReader>(source);
    Reading reading{reader.get(), source.size(), 0, nullptr};
    bool ok = false;
    if (info) {
        png_set_read_fn(png, &reading, readBytes);
        ok = readsEveryRow(png, info, &reading);
        png_free(png, reading.row);
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

bool endsWithCompleteChunks(const Source &source)
{
    const std::int64_t n = source.size();
    if (n < signatureSize + chunkOverhead)
        return false;
    auto reader = std::make_unique<SequentialReader>(source);
    unsigned char head[8];
    std::int64_t p = signatureSize;
    for (;;) {
        // p + 12 <= n holds here: at the start, and by the room test before every later step.
        if (!reader->read(p, head, 8))
            return false;
        const std::int64_t length = (std::int64_t(head[0]) << 24) | (std::int64_t(head[1]) << 16)
            | (std::int64_t(head[2]) << 8) | std::int64_t(head[3]);
        const std::int64_t end = p + chunkOverhead + length;
        if (end > n)
            return false;
        if (head[4] == 'I' && head[5] == 'E' && head[6] == 'N' && head[7] == 'D')
            return end == n;
        if (end + chunkOverhead > n)
            return false;
        p = end;
    }
}

void validate(const Source &source, std::int64_t limit)
{
    const std::int64_t n = source.size();
    if (n > limit)
        fail(ScreenshotError::Case::tooBig);
    if (n <= signatureSize)
        fail(ScreenshotError::Case::notAPNG);
    unsigned char signature[signatureSize];
    if (!source.readAt(0, signature, signatureSize) || std::memcmp(signature, pngSignature, signatureSize) != 0)
        fail(ScreenshotError::Case::notAPNG);
    if (!endsWithCompleteChunks(source))
        fail(ScreenshotError::Case::notAPNG);
    if (!decodes(source))
        fail(ScreenshotError::Case::notAPNG);
}

} // namespace

bool endsWithCompleteChunks(const QByteArray &data)
{
    return endsWithCompleteChunks(MemorySource(data));
}

void validate(const QByteArray &data, std::int64_t limit)
{
    validate(MemorySource(data), limit);
}

void validateFile(int fd, std::int64_t limit)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        fail(ScreenshotError::Case::notAPNG);
    validate(FileSource(fd, std::int64_t(st.st_size)), limit);
}

void allowDecodingPicturesUpToTheCap()
{
    QImageReader::setAllocationLimit(maxDecodeMegabytes);
}

} // namespace kelvandrum::ScreenshotValidator
