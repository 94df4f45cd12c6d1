#include "TestPng.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace kelvandrum::test {

namespace {

std::uint32_t crc32(const QByteArray &bytes)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes)
        c = table[(c ^ std::uint8_t(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendBigEndian(QByteArray &out, std::uint32_t value)
{
    out.append(char(value >> 24));
    out.append(char(value >> 16));
    out.append(char(value >> 8));
    out.append(char(value));
}

// A zlib stream of the given bytes (qCompress puts a 4-byte size in front of one).
QByteArray zlibStream(const QByteArray &raw)
{
    return qCompress(raw, 9).mid(4);
}

// Raw deflate blocks of `size` zero bytes; `last` ends the stream, otherwise the blocks end on a full
// flush: byte-aligned, and referring to nothing before them.
QByteArray deflatedZeros(std::uint64_t size, bool last)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    static const std::array<unsigned char, 1 << 16> zeros{};
    std::array<unsigned char, 1 << 14> out{};
    QByteArray compressed;
    std::uint64_t left = size;
    for (;;) {
        const auto take = std::min<std::uint64_t>(left, zeros.size());
        z.next_in = const_cast<unsigned char *>(zeros.data());
        z.avail_in = uInt(take);
        left -= take;
        const int flush = left > 0 ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            compressed.append(reinterpret_cast<const char *>(out.data()), qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0);
        if (left == 0)
            break;
    }
    deflateEnd(&z);
    return compressed;
}

// A zlib stream of `size` zero bytes. Deflating a gigabyte takes seconds; so one segment of zeros
// is deflated once and its blocks repeated, as they refer back only inside themselves.
QByteArray zeroZlibStream(std::uint64_t size)
{
    constexpr std::uint64_t segment = 1 << 22;
    static const QByteArray segmentBlocks = deflatedZeros(segment, false);
    const std::uint64_t whole = size / segment;
    QByteArray stream("\x78\xda", 2); // deflate, 32 KiB window, best compression
    stream.reserve(qsizetype(2 + whole * std::uint64_t(segmentBlocks.size()) + 1024));
    for (std::uint64_t i = 0; i < whole; ++i)
        stream += segmentBlocks;
    stream += deflatedZeros(size % segment, true);
    // Adler-32 of zeros: the first sum stays 1, the second adds 1 per byte.
    appendBigEndian(stream, std::uint32_t(((size % 65'521) << 16) | 1));
    return stream;
}

} // namespace

QByteArray makePng(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 236));
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(200, 60, 40));
    painter.fillRect(QRect(0, 0, width, height / 3 + 1), gradient);
    painter.setPen(QColor(20, 20, 20));
    for (int y = height / 3 + 2; y < height; y += 7)
        for (int x = 2; x + 5 < width; x += 9 + (x * 7 + y) % 5)
            painter.drawLine(x, y, x + (x + y) % 5, y + 3);
    painter.end();
    if (format != image.format())
        image = image.convertToFormat(format);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

QByteArray pngSignature()
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8);
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk;
    appendBigEndian(chunk, std::uint32_t(data.size()));
    chunk.append(type);
    chunk.append(data);
    appendBigEndian(chunk, crc32(type + data));
    return chunk;
}

QByteArray ihdrChunk(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced)
{
    QByteArray data;
    appendBigEndian(data, width);
    appendBigEndian(data, height);
    data.append(char(bitDepth));
    data.append(char(colourType));
    data.append(char(0)); // deflate
    data.append(char(0)); // adaptive filtering
    data.append(char(interlaced ? 1 : 0)); // Adam7 or none
    return pngChunk("IHDR", data);
}

QByteArray iendChunk()
{
    return pngChunk("IEND", QByteArray());
}

QByteArray blankPng(std::uint32_t width, std::uint32_t height)
{
    return zeroPng(width, height, 1, 0);
}

QByteArray zeroPng(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced)
{
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::uint64_t bitsPerPixel = std::uint64_t(channels) * std::uint64_t(bitDepth);
    const auto rowBytes = [&](std::uint64_t w) { return (w * bitsPerPixel + 7) / 8; };

    // The filtered stream is all zeros (filter type 0, zero samples); only its length depends on
    // the layout. Interlaced pictures carry seven reduced pictures, each row with its filter byte.
    std::uint64_t rawSize = 0;
    if (!interlaced) {
        rawSize = std::uint64_t(height) * (1 + rowBytes(width));
    } else {
        struct Pass { std::uint32_t x0, y0, dx, dy; };
        constexpr Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const Pass &p : passes) {
            const std::uint64_t w = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
            const std::uint64_t h = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
            if (w && h)
                rawSize += h * (1 + rowBytes(w));
        }
    }

    const QByteArray compressed = zeroZlibStream(rawSize);
    QByteArray png = pngSignature() + ihdrChunk(width, height, bitDepth, colourType, interlaced);
    if (colourType == 3)
        png += pngChunk("PLTE", QByteArray(3, '\0'));
    return png + pngChunk("IDAT", compressed) + iendChunk();
}

QByteArray noisePng(std::int64_t bytes)
{
    constexpr std::int64_t width = 4096;
    constexpr std::int64_t rowBytes = 1 + 3 * width; // filter type 0, then the samples
    constexpr std::int64_t blockBytes = 65'535;      // the most a stored block holds
    const std::int64_t height = std::max<std::int64_t>(1, bytes / rowBytes);
    const std::int64_t rawSize = height * rowBytes;
    const std::int64_t blocks = (rawSize + blockBytes - 1) / blockBytes;
    const std::int64_t streamSize = 2 + 5 * blocks + rawSize + 4; // header, blocks, Adler-32

    const QByteArray head = pngSignature() + ihdrChunk(std::uint32_t(width), std::uint32_t(height), 8, 2);
    const QByteArray tail = iendChunk();
    // Built in place, in one buffer of the final size.
    QByteArray png(head.size() + 8 + qsizetype(streamSize) + 4 + tail.size(), Qt::Uninitialized);
    char *const chunk = png.data() + head.size();
    std::memcpy(png.data(), head.constData(), std::size_t(head.size()));
    QByteArray lengthAndType;
    appendBigEndian(lengthAndType, std::uint32_t(streamSize));
    lengthAndType.append("IDAT");
    std::memcpy(chunk, lengthAndType.constData(), 8);
    char *const stream = chunk + 8;

    // Noise over the whole stream first (its last bytes are the checksum's); the stream's structure
    // is written over it.
    std::uint32_t state = 0x9E3779B9u;
    for (std::int64_t i = 0; i + 4 <= streamSize; i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::memcpy(stream + i, &state, 4);
    }
    stream[0] = char(0x78); // deflate, 32 KiB window
    stream[1] = char(0x01); // no preset dictionary, check bits
    uLong adler = adler32(0, nullptr, 0);
    char *at = stream + 2;
    std::int64_t nextRow = 0; // where the next row's filter byte is, in the uncompressed bytes
    for (std::int64_t done = 0; done < rawSize;) {
        const std::int64_t size = std::min(blockBytes, rawSize - done);
        at[0] = char(done + size == rawSize ? 1 : 0); // the last block, stored
        at[1] = char(size & 0xFF);
        at[2] = char(size >> 8);
        at[3] = char(~size & 0xFF);
        at[4] = char((~size >> 8) & 0xFF);
        char *const data = at + 5;
        for (; nextRow < done + size; nextRow += rowBytes)
            data[nextRow - done] = 0;
        adler = adler32(adler, reinterpret_cast<const Bytef *>(data), uInt(size));
        at = data + size;
        done += size;
    }
    QByteArray sum;
    appendBigEndian(sum, std::uint32_t(adler));
    std::memcpy(at, sum.constData(), 4);
    // The chunk's CRC covers its type and data (the whole stream, its checksum included).
    QByteArray crc;
    appendBigEndian(crc, std::uint32_t(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(chunk + 4),
                                               uInt(4 + streamSize))));
    std::memcpy(at + 4, crc.constData(), 4);
    std::memcpy(at + 8, tail.constData(), std::size_t(tail.size()));
    return png;
}

QByteArray announcingPng(std::uint32_t width, std::uint32_t height)
{
    const QByteArray row(1 + (qsizetype(width) + 7) / 8, '\0');
    return pngSignature() + ihdrChunk(width, height, 1, 0) + pngChunk("IDAT", zlibStream(row)) + iendChunk();
}

QList<PngChunkInfo> pngChunks(const QByteArray &png)
{
    QList<PngChunkInfo> chunks;
    qsizetype p = 8;
    while (p + 12 <= png.size()) {
        const auto *b = reinterpret_cast<const unsigned char *>(png.constData() + p);
        const std::uint32_t length = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16)
            | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
        if (p + 12 + qsizetype(length) > png.size())
            break;
        chunks.append(PngChunkInfo{p, png.mid(p + 4, 4), length});
        p += 12 + qsizetype(length);
    }
    return chunks;
}

} // namespace kelvandrum::test
