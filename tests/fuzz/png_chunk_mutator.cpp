// A mutator for PNG inputs that gets past the chunk checksums. Linked beside the plain validator
// target: every mutated input has each complete chunk's CRC recomputed, so the fuzzer's changes
// reach the decoder instead of stopping at the first CRC. Half of the time it mutates the picture
// data itself: the IDAT chunks are inflated, the raw rows mutated and deflated again as one valid
// zlib stream, which drives row unfiltering and interlacing with well-formed compressed data.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t maxSize);

namespace {

constexpr std::size_t signatureSize = 8;
constexpr std::size_t chunkOverhead = 12; // length, type, CRC
// Raw rows are kept small so that one run stays fast; inflating beyond this keeps only the start.
constexpr std::size_t maxRawBytes = 1 << 20;

struct Chunk {
    std::size_t start; // offset of the length field
    std::uint32_t length;
};

std::uint32_t readBigEndian(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

void writeBigEndian(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// The complete chunks after the signature, in order; a cut-off last chunk is left out.
std::vector<Chunk> chunks(const std::uint8_t *data, std::size_t size)
{
    std::vector<Chunk> found;
    std::size_t p = signatureSize;
    while (size >= chunkOverhead && p <= size - chunkOverhead) {
        const std::uint32_t length = readBigEndian(data + p);
        if (length > size - chunkOverhead - p)
            break;
        found.push_back({p, length});
        p += chunkOverhead + length;
    }
    return found;
}

bool isIDAT(const std::uint8_t *data, const Chunk &chunk)
{
    return std::memcmp(data + chunk.start + 4, "IDAT", 4) == 0;
}

void fixCRCs(std::uint8_t *data, std::size_t size)
{
    for (const Chunk &chunk : chunks(data, size)) {
        const std::uint8_t *typeAndData = data + chunk.start + 4;
        const auto crc = std::uint32_t(crc32(crc32(0, nullptr, 0), typeAndData, 4 + chunk.length));
        writeBigEndian(data + chunk.start + 8 + chunk.length, crc);
    }
}

// The buffers of one mutation, kept from one input to the next: a fresh 1 MiB buffer per input
// (zeroed by std::vector) took nearly all of the fuzzer's time. libFuzzer mutates on one thread.
struct Buffers {
    std::vector<std::uint8_t> compressed;
    std::vector<std::uint8_t> raw = std::vector<std::uint8_t>(maxRawBytes);
    std::vector<std::uint8_t> deflated;
    std::vector<std::uint8_t> out;
};

Buffers &buffers()
{
    static Buffers kept;
    return kept;
}

// Inflates as much of the stream as reads cleanly (a broken tail is dropped) into `raw`, which
// holds maxRawBytes; gives the number of bytes inflated.
std::size_t inflateInto(const std::vector<std::uint8_t> &compressed, std::vector<std::uint8_t> &raw)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return 0;
    stream.next_in = const_cast<Bytef *>(compressed.data());
    stream.avail_in = uInt(compressed.size());
    stream.next_out = raw.data();
    stream.avail_out = uInt(raw.size());
    inflate(&stream, Z_FINISH);
    const std::size_t total = stream.total_out;
    inflateEnd(&stream);
    return total;
}

// Mutates the inflated picture data and writes the PNG back with the new stream in IDAT chunks
// placed where the first one was. False when the input has no IDAT or the result does not fit.
bool mutatePictureData(std::uint8_t *data, std::size_t &size, std::size_t maxSize, std::minstd_rand &random)
{
    if (size < signatureSize)
        return false;
    const std::vector<Chunk> all = chunks(data, size);
    Buffers &kept = buffers();
    std::vector<std::uint8_t> &compressed = kept.compressed;
    compressed.clear();
    std::size_t firstIDAT = 0;
    bool seen = false;
    for (const Chunk &chunk : all) {
        if (!isIDAT(data, chunk))
            continue;
        if (!seen)
            firstIDAT = chunk.start;
        seen = true;
        compressed.insert(compressed.end(), data + chunk.start + 8, data + chunk.start + 8 + chunk.length);
    }
    if (!seen)
        return false;

    // Only the first rawLength bytes of the kept buffer are this input's.
    std::vector<std::uint8_t> &raw = kept.raw;
    const std::size_t rawSize = inflateInto(compressed, raw);
    std::size_t rawLength = LLVMFuzzerMutate(raw.data(), rawSize, std::min(maxRawBytes, rawSize + 64 + rawSize / 4));
    // Half of the time the rows keep their length, so that the picture stays whole and every row's
    // filter runs, and the reader goes on to the chunks after the picture.
    if (random() % 2 == 0 && rawSize > 0)
        rawLength = rawSize;

    uLongf deflatedSize = compressBound(uLong(rawLength));
    std::vector<std::uint8_t> &deflated = kept.deflated;
    if (deflated.size() < deflatedSize)
        deflated.resize(deflatedSize);
    const int level = int(random() % 10);
    if (compress2(deflated.data(), &deflatedSize, raw.data(), uLong(rawLength), level) != Z_OK)
        return false;

    // Sometimes split over several IDAT chunks, as encoders do, so the reader joins them.
    const std::size_t pieces = 1 + random() % 3;
    const std::size_t deflatedLength = deflatedSize;
    const std::size_t pieceSize = std::max<std::size_t>(1, (deflatedLength + pieces - 1) / pieces);
    std::vector<std::uint8_t> &out = kept.out;
    out.assign(data, data + signatureSize);
    auto append = [&out](const std::uint8_t *from, std::size_t n) { out.insert(out.end(), from, from + n); };
    for (const Chunk &chunk : all) {
        if (chunk.start == firstIDAT) {
            for (std::size_t at = 0; at < deflatedLength; at += pieceSize) {
                const std::size_t n = std::min(pieceSize, deflatedLength - at);
                std::uint8_t head[8];
                writeBigEndian(head, std::uint32_t(n));
                std::memcpy(head + 4, "IDAT", 4);
                append(head, 8);
                append(deflated.data() + at, n);
                const std::uint8_t crc[4] = {};
                append(crc, 4);
            }
        } else if (!isIDAT(data, chunk)) {
            append(data + chunk.start, chunkOverhead + chunk.length);
        }
    }
    // Whatever followed the last complete chunk (a cut-off tail) stays at the end.
    const std::size_t walked = all.empty() ? signatureSize : all.back().start + chunkOverhead + all.back().length;
    append(data + walked, size - walked);
    if (out.size() > maxSize)
        return false;
    std::memcpy(data, out.data(), out.size());
    size = out.size();
    return true;
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand random(seed);
    if (random() % 2 == 0 || !mutatePictureData(data, size, maxSize, random))
        size = LLVMFuzzerMutate(data, size, maxSize);
    fixCRCs(data, size);
    return size;
}
