/*
 * Tests the screenshot validator, which checks PNG bytes against a byte limit and throws a
 * ScreenshotError carrying a case when it refuses them. Rows are built from a reference PNG by
 * cutting it, flipping bytes or swapping chunks. Each row runs through validate on memory and
 * validateFile on a file handle, and both must match. Further tests run the chunk walk
 * endsWithCompleteChunks on exact-size buffers. Others show that very large pictures pass
 * validation yet do not decode through QImageReader, and that validation's peak memory stays small
 * for large pictures.
 */
#include "shots/ScreenshotValidator.h"

#include "shots/ScreenshotError.h"

#include "ProcessStatus.h"
#include "RowName.h"
#include "TestPng.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

using Case = ScreenshotError::Case;

// The reference picture most rows start from: 8-bit RGB, as screenshots are.
const QByteArray &basePng()
{
    // Built once and shared, while rows that change it work on copies.
    static const QByteArray png = makePng(64, 48);
    return png;
}

// Gives the first chunk of that type. If there is none, it records a test failure and returns a
// default-made info.
PngChunkInfo chunkOf(const QByteArray &png, const char *type)
{
    for (const PngChunkInfo &c : pngChunks(png)) {
        if (c.type == type)
            return c;
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return {};
}

// png is taken by value, so the shared reference picture stays unchanged.
QByteArray withByteChanged(QByteArray png, qsizetype offset, char value)
{
    png[offset] = value;
    return png;
}

// The picture with its IDAT replaced by a chunk of the given data and a correct CRC, so that only
// the decoder can object.
QByteArray withIdatData(const QByteArray &png, const std::function<QByteArray(QByteArray)> &change)
{
    // A chunk is 4 length bytes, 4 type bytes, the data and a 4-byte CRC. The data therefore
    // starts at offset + 8, and the next chunk starts at offset + 12 + length.
    const PngChunkInfo idat = chunkOf(png, "IDAT");
    const QByteArray data = png.mid(idat.offset + 8, idat.length);
    return png.left(idat.offset) + pngChunk("IDAT", change(data)) + png.mid(idat.offset + 12 + idat.length);
}

// The last 12 bytes are the IEND chunk, which carries no data: just length, type and CRC.
QByteArray beforeIend(const QByteArray &png, const QByteArray &chunk)
{
    return png.left(png.size() - 12) + chunk + png.right(12);
}

enum class Limit { plenty, exact, oneLess, zero, negative };

// plenty is 52,428,800 bytes. exact and oneLess follow the data, so 100 bytes of data get limits
// of 100 and 99. negative gives -1.
std::int64_t limitFor(Limit limit, qsizetype size)
{
    switch (limit) {
    case Limit::plenty:
        return 52'428'800;
    case Limit::exact:
        return size;
    case Limit::oneLess:
        return size - 1;
    case Limit::zero:
        return 0;
    case Limit::negative:
        break;
    }
    return -1;
}

// Gives no value when the check passes and the thrown case when it refuses. Any other exception
// goes on to the test.
std::optional<Case> outcomeOf(const QByteArray &data, std::int64_t limit)
{
    try {
        ScreenshotValidator::validate(data, limit);
        return std::nullopt;
    } catch (const ScreenshotError &e) {
        return e.kind();
    }
}

// The same check of the bytes written to a file, as the receiver runs it on what arrived.
std::optional<Case> fileOutcomeOf(const QByteArray &data, std::int64_t limit)
{
    QTemporaryFile file;
    // The flush makes every byte reach the file before the check reads it through the handle. A
    // failed write records a test failure and reports a pass.
    if (!file.open() || file.write(data) != data.size() || !file.flush()) {
        ADD_FAILURE() << "cannot write the file";
        return std::nullopt;
    }
    try {
        ScreenshotValidator::validateFile(file.handle(), limit);
        return std::nullopt;
    } catch (const ScreenshotError &e) {
        return e.kind();
    }
}

// Turns an outcome into the error's text, or "passes", so a failed comparison prints readable
// words.
std::string describe(std::optional<Case> outcome)
{
    return outcome ? ScreenshotError(*outcome).what() : "passes";
}

} // namespace

struct ValidateRow {
    const char *name;
    std::function<QByteArray()> make;
    Limit limit;
    std::optional<Case> expected; // none: passes
};

class ValidateTest : public ::testing::TestWithParam<ValidateRow> {};

TEST_P(ValidateTest, decides)
{
    const ValidateRow &row = GetParam();
    const QByteArray data = row.make();
    // Both rows are compared by text, and the second carries "from a file" so a failure shows
    // which path went wrong.
    EXPECT_EQ(describe(outcomeOf(data, limitFor(row.limit, data.size()))), describe(row.expected));
    EXPECT_EQ(describe(fileOutcomeOf(data, limitFor(row.limit, data.size()))), describe(row.expected)) << "from a file";
}

// Size is checked before content, so 100 bytes of x under a limit of 99 is tooBig, not notAPNG.
// Empty input under a limit of 0 passes the size check and is notAPNG, but under -1 it is tooBig.
// Any byte after IEND is refused. IDAT data that is changed but keeps a correct CRC must be caught
// by decoding. An added tEXt chunk passes, while an unknown critical chunk, whose type starts with
// an uppercase letter, does not. 16384 x 16384 blank passes; one column wider fails.
INSTANTIATE_TEST_SUITE_P(
    ScreenshotValidator, ValidateTest,
    ::testing::Values(
        ValidateRow{"valid", [] { return basePng(); }, Limit::plenty, std::nullopt},
        ValidateRow{"validAtExactLimit", [] { return basePng(); }, Limit::exact, std::nullopt},
        ValidateRow{"validOneOverLimit", [] { return basePng(); }, Limit::oneLess, Case::tooBig},
        ValidateRow{"sizeTestedBeforeContent", [] { return QByteArray(100, 'x'); }, Limit::oneLess, Case::tooBig},
        ValidateRow{"emptyWithZeroLimit", [] { return QByteArray(); }, Limit::zero, Case::notAPNG},
        ValidateRow{"emptyWithNegativeLimit", [] { return QByteArray(); }, Limit::negative, Case::tooBig},
        ValidateRow{"signatureOnly", [] { return pngSignature(); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"signatureAndIend", [] { return pngSignature() + iendChunk(); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"otherSignature", [] { return withByteChanged(basePng(), 1, 'p'); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"text", [] { return QByteArray("hello, this is not a picture at all"); }, Limit::plenty,
                    Case::notAPNG},
        ValidateRow{"oneByteAfterIend", [] { return basePng() + '\0'; }, Limit::plenty, Case::notAPNG},
        ValidateRow{"emptyChunkAfterIend", [] { return basePng() + pngChunk("tEXt", QByteArray()); }, Limit::plenty,
                    Case::notAPNG},
        ValidateRow{"secondIend", [] { return basePng() + iendChunk(); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"cutAfterSignature", [] { return basePng().left(9); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"cutInsideIhdr", [] { return basePng().left(20); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"cutAfterIhdr", [] { return basePng().left(33); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"cutInsideIdat",
                    [] {
                        const PngChunkInfo idat = chunkOf(basePng(), "IDAT");
                        return basePng().left(idat.offset + 8 + idat.length / 2);
                    },
                    Limit::plenty, Case::notAPNG},
        ValidateRow{"cutBeforeIend", [] { return basePng().chopped(12); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"cutInsideIendCrc", [] { return basePng().chopped(1); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"declaredLengthPastEnd",
                    [] {
                        // The signature is 8 bytes and IHDR follows it, so bytes 8 to 11 are
                        // IHDR's length. IHDR ends at 33 (8 + 12 + 13 data bytes), the offset the
                        // cut and missing-IHDR rows use.
                        QByteArray png = basePng();
                        for (int i = 8; i < 12; ++i)
                            png[i] = char(0xFF);
                        return png;
                    },
                    Limit::plenty, Case::notAPNG},
        ValidateRow{"idatCrcWrong",
                    [] {
                        const PngChunkInfo idat = chunkOf(basePng(), "IDAT");
                        // The CRC follows the data, and flipping its lowest bit leaves the data
                        // intact.
                        const qsizetype crc = idat.offset + 8 + idat.length;
                        return withByteChanged(basePng(), crc, char(basePng()[crc] ^ 0x01));
                    },
                    Limit::plenty, Case::notAPNG},
        ValidateRow{"idatDataChangedCrcWrong",
                    [] {
                        const PngChunkInfo idat = chunkOf(basePng(), "IDAT");
                        // A data byte in the middle is changed without fixing the CRC.
                        const qsizetype at = idat.offset + 8 + idat.length / 2;
                        return withByteChanged(basePng(), at, char(basePng()[at] ^ 0x5A));
                    },
                    Limit::plenty, Case::notAPNG},
        ValidateRow{"idatNotZlibCrcRight",
                    [] {
                        return withIdatData(basePng(), [](QByteArray d) {
                            // The two zlib header bytes are zeroed, and withIdatData gives the
                            // chunk a correct CRC for the changed data.
                            d[0] = 0;
                            d[1] = 0;
                            return d;
                        });
                    },
                    Limit::plenty, Case::notAPNG},
        ValidateRow{"idatDataShortCrcRight",
                    [] { return withIdatData(basePng(), [](QByteArray d) { return d.left(d.size() / 3); }); },
                    Limit::plenty, Case::notAPNG},
        ValidateRow{"idatMissing",
                    [] {
                        // Drops the whole IDAT chunk, header and CRC included.
                        const PngChunkInfo idat = chunkOf(basePng(), "IDAT");
                        return basePng().left(idat.offset) + basePng().mid(idat.offset + 12 + idat.length);
                    },
                    Limit::plenty, Case::notAPNG},
        ValidateRow{"ihdrMissing", [] { return pngSignature() + basePng().mid(33); }, Limit::plenty, Case::notAPNG},
        ValidateRow{"extraAncillaryChunk",
                    [] { return beforeIend(basePng(), pngChunk("tEXt", QByteArray("Comment\0fine", 12))); }, Limit::plenty,
                    std::nullopt},
        ValidateRow{"unknownCriticalChunk", [] { return beforeIend(basePng(), pngChunk("QXYZ", "abc")); },
                    Limit::plenty, Case::notAPNG},
        ValidateRow{"sixteenBit", [] { return makePng(40, 30, QImage::Format_RGBA64); }, Limit::plenty, std::nullopt},
        ValidateRow{"palette", [] { return makePng(40, 30, QImage::Format_Indexed8); }, Limit::plenty, std::nullopt},
        ValidateRow{"grey", [] { return makePng(40, 30, QImage::Format_Grayscale8); }, Limit::plenty, std::nullopt},
        ValidateRow{"onePixel", [] { return makePng(1, 1); }, Limit::plenty, std::nullopt},
        ValidateRow{"sixteenBitIdatShort",
                    [] {
                        return withIdatData(makePng(40, 30, QImage::Format_RGBA64),
                                            [](QByteArray d) { return d.left(d.size() / 2); });
                    },
                    Limit::plenty, Case::notAPNG},
        ValidateRow{"announcesHugePicture", [] { return announcingPng(100'000, 100'000); }, Limit::plenty,
                    Case::notAPNG},
        ValidateRow{"blankAtPixelCap", [] { return blankPng(16'384, 16'384); }, Limit::plenty, std::nullopt},
        ValidateRow{"blankOverPixelCap", [] { return blankPng(16'385, 16'384); }, Limit::plenty, Case::notAPNG}),
    RowName());

TEST(ScreenshotValidator, blankPicturesAreRealPictures)
{
    // The cap rows above only mean something if the over-cap picture is itself well formed.
    const QByteArray small = blankPng(300, 200);
    EXPECT_NO_THROW(ScreenshotValidator::validate(small, 52'428'800));
    const QImage image = QImage::fromData(small, "png");
    EXPECT_EQ(image.size(), QSize(300, 200));
    // The blank rows compress well enough that the over-cap picture stays under 100,000 bytes. So
    // the pixel cap, not the byte limit, is what refuses it.
    EXPECT_LT(blankPng(16'385, 16'384).size(), 100'000);
}

// A peer's PNG of about a megabyte can hold a 16384 x 16384 picture in colour with alpha: a
// gigabyte once decoded. Decoding a picture is capped far below that, and still fits an 8K
// screenshot.
TEST(ScreenshotValidator, decodingAPictureIsCappedFarBelowWhatAPeerCanSend)
{
    struct Row {
        const char *name;
        std::uint32_t width, height;
        bool decodes;
    };
    const Row rows[] = {
        {"8K screenshot", 7'680, 4'320, true},
        {"16384 x 16384 with alpha", 16'384, 16'384, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Bit depth 8 with colour type 6 is RGBA, 4 bytes per pixel. 7680 x 4320 is about 127 MiB
        // decoded, while 16384 x 16384 is 1 GiB.
        const QByteArray png = zeroPng(row.width, row.height, 8, 6);
        EXPECT_LT(png.size(), 2 * 1024 * 1024);
        // Accepted from a peer: the check reads it row by row.
        EXPECT_NO_THROW(ScreenshotValidator::validate(png, 52'428'800));
        QBuffer buffer;
        buffer.setData(png);
        // Decoded through QImageReader from memory. Whether an image comes out is what the row
        // expects.
        QImageReader reader(&buffer, "png");
        const QImage image = reader.read();
        EXPECT_EQ(!image.isNull(), row.decodes) << png.size();
    }
}

struct WalkRow {
    const char *name;
    std::function<QByteArray()> make;
    bool complete;
};

class ChunkWalkTest : public ::testing::TestWithParam<WalkRow> {};

TEST_P(ChunkWalkTest, walks)
{
    // An exact-size heap copy: reading one byte past the end is caught by the address sanitizer
    // (a QByteArray of its own keeps a terminating zero after the data).
    const QByteArray made = GetParam().make();
    std::vector<char> exact(made.begin(), made.end());
    const QByteArray data = QByteArray::fromRawData(exact.data(), qsizetype(exact.size()));
    // Reading past the end of data would touch memory outside the vector, where a sanitizer
    // reports it.
    EXPECT_EQ(ScreenshotValidator::endsWithCompleteChunks(data), GetParam().complete);
}

namespace {
// A 4-byte big-endian length and the type, with no data or CRC; callers append whatever follows.
// For example, 0x80000000 gives the bytes 80 00 00 00.
QByteArray chunkWithLength(const char *type, std::uint32_t length)
{
    QByteArray c;
    for (int shift : {24, 16, 8, 0})
        c.append(char(length >> shift));
    return c + type;
}
} // namespace

// Twenty bytes (8 signature + 12 IEND) is the least that can be complete. The signature bytes are
// not checked, and IEND may carry data. A length reaching past the end, any byte after IEND, no
// IEND, or a partial trailing header makes the walk incomplete. 0xFFFFFFF4 plus 12 is exactly
// 2^32, which is 0 in 32 bits, so that row tests that offsets do not wrap. A last chunk that ends
// exactly but is not IEND is also incomplete.
INSTANTIATE_TEST_SUITE_P(
    ScreenshotValidator, ChunkWalkTest,
    ::testing::Values(
        WalkRow{"validPicture", [] { return basePng(); }, true},
        WalkRow{"signatureAndIend", [] { return pngSignature() + iendChunk(); }, true},
        WalkRow{"nineteenBytes", [] { return (pngSignature() + iendChunk()).chopped(1); }, false},
        WalkRow{"empty", [] { return QByteArray(); }, false},
        WalkRow{"signatureNotChecked", [] { return QByteArray(8, 'x') + iendChunk(); }, true},
        WalkRow{"iendWithData", [] { return pngSignature() + pngChunk("IEND", "data"); }, true},
        WalkRow{"iendLengthPastEnd", [] { return pngSignature() + chunkWithLength("IEND", 1) + "crc!"; }, false},
        WalkRow{"byteAfterIend", [] { return basePng() + 'x'; }, false},
        WalkRow{"noIend", [] { return basePng().chopped(12) + pngChunk("tEXt", "x"); }, false},
        WalkRow{"partialChunkHeaderAfterChunk", [] { return basePng().chopped(12) + QByteArray(11, '\0'); }, false},
        WalkRow{"lengthAllOnes", [] { return pngSignature() + chunkWithLength("IDAT", 0xFFFFFFFFu) + "abcd"; }, false},
        WalkRow{"lengthNearWrap", [] { return pngSignature() + chunkWithLength("IDAT", 0xFFFFFFF4u) + iendChunk(); },
                false},
        WalkRow{"lengthHighBitLaterChunk",
                [] { return basePng().chopped(12) + chunkWithLength("IDAT", 0x80000000u) + iendChunk(); }, false},
        WalkRow{"lastChunkEndsExactlyButIsNotIend", [] { return pngSignature() + pngChunk("IHDR", "1234"); }, false}),
    RowName());

namespace {

// How far this process's peak resident memory rises above what it holds now while `work` runs.
// Writing 5 to clear_refs sets the peak back to the current size.
std::int64_t peakGrowthOf(const std::function<void()> &work)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
        ADD_FAILURE() << "cannot reset the peak resident size";
        return -1;
    }
    clear.close();
    // Read right after the reset, so the baseline and the reset peak describe the same moment. The
    // result is the peak minus that baseline.
    const std::int64_t before = statusBytes("VmRSS:");
    work();
    return statusBytes("VmHWM:") - before;
}

} // namespace

// bitDepth and colourType are PNG header values: 6 is RGBA, 2 RGB, 0 grey, 4 grey with alpha, 3
// palette. interlaced selects the interlaced layout.
struct MemoryRow {
    const char *name;
    std::uint32_t width;
    std::uint32_t height;
    int bitDepth;
    int colourType;
    bool interlaced;
};

class ValidateMemoryTest : public ::testing::TestWithParam<MemoryRow> {};

// Each picture takes at least 256 MiB decoded at full size; the check reads it a row at a time.
TEST_P(ValidateMemoryTest, checksRowByRowWithoutAFullSizePicture)
{
    const MemoryRow &row = GetParam();
    const QByteArray png = zeroPng(row.width, row.height, row.bitDepth, row.colourType, row.interlaced);
    ASSERT_LT(png.size(), 2'000'000);
    // Starts as a refusal, so the test fails if the work never ran and never set it.
    std::optional<Case> outcome = Case::saveFailed;
    const std::int64_t growth = peakGrowthOf([&] { outcome = outcomeOf(png, 52'428'800); });
    EXPECT_EQ(describe(outcome), describe(std::nullopt));
    EXPECT_GE(growth, 0);
    // 16 MiB is a small fraction of the full-size picture, so holding one decoded would break this
    // bound.
    EXPECT_LT(growth, 16 * 1024 * 1024) << "the check's peak memory rose by " << growth / (1024 * 1024) << " MiB";
}

// For example, rgba16 is 8192 x 4096 pixels at 8 bytes each, 256 MiB. grey8 is 16384 x 16384 at
// one byte, also 256 MiB. The compressed files still stay under 2,000,000 bytes.
INSTANTIATE_TEST_SUITE_P(ScreenshotValidator, ValidateMemoryTest,
                         ::testing::Values(MemoryRow{"rgba16", 8192, 4096, 16, 6, false},
                                           MemoryRow{"rgba16Interlaced", 8192, 4096, 16, 6, true},
                                           MemoryRow{"rgb8Interlaced", 8192, 8192, 8, 2, true},
                                           MemoryRow{"grey8", 16384, 16384, 8, 0, false},
                                           MemoryRow{"greyAlpha16", 8192, 8192, 16, 4, false},
                                           MemoryRow{"palette8", 16384, 16384, 8, 3, false}),
                         RowName());
