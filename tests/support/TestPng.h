#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <cstdint>

// PNG bytes for tests: real pictures written by Qt, and hand-made chunk streams for the cases a
// writer never produces (huge announced sizes, cut or padded files, broken chunks).
namespace kelvandrum::test {

// A real PNG of the given size with varied content (so its data spans several rows of deflate
// output), written by Qt's PNG writer from a picture in the given format (RGB32 gives 8-bit RGB,
// RGBA64 16-bit, Indexed8 a palette, Grayscale8 grey).
QByteArray makePng(int width, int height, QImage::Format format = QImage::Format_RGB32);

QByteArray pngSignature();
// One chunk: length, type, data and a correct CRC.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data);
QByteArray ihdrChunk(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced = false);
QByteArray iendChunk();

// A complete, valid black-and-white PNG (1 bit a pixel) of the given size whose pixels are all
// zero; it compresses about a thousandfold, so a small file can hold a very large picture.
QByteArray blankPng(std::uint32_t width, std::uint32_t height);

// A complete, valid PNG of any kind (colour type 0, 2, 3, 4 or 6; palette pictures get a one-colour
// palette) whose samples are all zero: a picture that takes hundreds of megabytes decoded fits in a
// few hundred kilobytes, and making it costs next to nothing (no full-size buffer, no deflate of
// the whole picture).
QByteArray zeroPng(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced = false);

// A complete, valid PNG of about `bytes` (at least one row) of noise: 8-bit RGB rows 4,096
// pixels wide, unfiltered, in stored deflate blocks. Noise does not compress, so the file's size is
// set by its pixels; made by hand, it costs one pass over the bytes instead of a deflate of them.
QByteArray noisePng(std::int64_t bytes);

// A PNG that announces the given size in its header but carries only one compressed empty row.
QByteArray announcingPng(std::uint32_t width, std::uint32_t height);

struct PngChunkInfo {
    qsizetype offset = 0; // of the chunk's length field
    QByteArray type;
    std::uint32_t length = 0;
};
// The chunks of a well-formed PNG in order (stops at the first one that does not fit).
QList<PngChunkInfo> pngChunks(const QByteArray &png);

} // namespace kelvandrum::test
