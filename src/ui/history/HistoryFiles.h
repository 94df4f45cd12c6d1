#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

// Reading the history's files off the main thread. A file in the history folder may have been
// replaced by anything since it was listed: a link, a FIFO, a huge file. Any thread.
namespace kelvandrum::HistoryFiles {

// The bytes of the regular file at the path, opened once without following a link and without
// blocking on a FIFO, checked on the open descriptor, and read to at most `limit` + 1 bytes. None
// for a link, a FIFO, a folder, a missing or unreadable file, or one larger than `limit`.
std::optional<QByteArray> readPlainFile(const QString &path, std::int64_t limit);

// The picture in PNG bytes, decoded only when its header announces at most the pixel cap of the
// screenshot check; scaled down so that neither side exceeds `maxSide` (0: full size). Null when
// it cannot be decoded or is empty.
QImage decode(const QByteArray &png, int maxSide = 0);

} // namespace kelvandrum::HistoryFiles
