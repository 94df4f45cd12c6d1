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

// The chunk walk: true exactly when the bytes after the signature are whole chunks ending with an
// IEND chunk at the last byte.
bool endsWithCompleteChunks(const QByteArray &data);

// Qt refuses to decode pictures over a process-wide allocation limit (128 MiB by default), less than
// an 8K screenshot takes, so a received picture could not reach the clipboard. Raises the limit to
// what a picture at maxDecodePixels takes at four bytes a pixel (never lowers it). Called once at
// start-up, before any picture is decoded.
void allowDecodingPicturesUpToTheCap();

} // namespace kelvandrum::ScreenshotValidator
