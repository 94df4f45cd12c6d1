#pragma once

#include <QByteArray>

#include <cstdint>

namespace kelvandrum::ScreenshotValidator {

// Decoding a picture larger than this many pixels is refused: a small PNG can announce a huge
// picture, and decoding it would take gigabytes.
inline constexpr std::int64_t maxDecodePixels = 16384LL * 16384LL;

// Returns when the bytes are one complete, decodable PNG of at most `limit` bytes; otherwise throws
// ScreenshotError (tooBig before any other test, else notAPNG). Any thread; CPU-heavy for big
// pictures, so the main thread runs it through QtConcurrent. Pictures over maxDecodePixels are
// refused from their header alone. On first use it raises Qt's process-wide image allocation limit
// (QImageReader::allocationLimit) to what a picture at that cap needs, if it was lower.
void validate(const QByteArray &data, std::int64_t limit);

// The chunk walk: true exactly when the bytes after the signature are whole chunks ending with an
// IEND chunk at the last byte.
bool endsWithCompleteChunks(const QByteArray &data);

} // namespace kelvandrum::ScreenshotValidator
