#pragma once

#include <QByteArray>

#include <cstdint>

namespace kelvandrum::ScreenshotValidator {

// A picture larger than this many pixels is refused from its header: a small PNG can announce a
// huge picture, and showing or copying one that size would take gigabytes.
inline constexpr std::int64_t maxDecodePixels = 16384LL * 16384LL;

// Returns when the bytes are one complete, decodable PNG of at most `limit` bytes; otherwise throws
// ScreenshotError (tooBig before any other test, else notAPNG). Every row of every kind of PNG is
// inflated and unfiltered, one row at a time, and every chunk's CRC is checked; memory stays at a
// few rows whatever the picture's size. Any thread; CPU-heavy for big pictures, so the main thread
// runs it through QtConcurrent. Touches no process-wide state and logs nothing.
void validate(const QByteArray &data, std::int64_t limit);
// The same check of the file open at `fd` (read from its start with pread, its offset untouched),
// through one small buffer: a picture already on disk is never read into memory whole. A file that
// cannot be read counts as not a PNG.
void validateFile(int fd, std::int64_t limit);

// The chunk walk: true exactly when the bytes after the signature are whole chunks ending with an
// IEND chunk at the last byte.
bool endsWithCompleteChunks(const QByteArray &data);

// What decoding one picture may take, in MiB: room for an 8K screenshot at four bytes a pixel (Qt's
// default of 128 MiB is just short of some), and far below the gigabyte that a picture at
// maxDecodePixels would take, which a peer could send in a PNG of a megabyte.
inline constexpr int maxDecodeMegabytes = 256;

// Sets Qt's process-wide allocation limit for decoding pictures to maxDecodeMegabytes. Called once
// at start-up, before any picture is decoded.
void allowDecodingPicturesUpToTheCap();

} // namespace kelvandrum::ScreenshotValidator
