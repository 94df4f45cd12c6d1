/*
 * Helpers for reading history files without trusting what lies at a path. readPlainFile opens the
 * path once, checks that it is a regular file within the limit, and reads its bytes; decode turns
 * PNG bytes into an image under the screenshot pixel cap, scaled down if asked. The two share no
 * state.
 */
#include "history/HistoryFiles.h"

#include "shots/ScreenshotValidator.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvandrum::HistoryFiles {

std::optional<QByteArray> readPlainFile(const QString &path, std::int64_t limit)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a FIFO
    // with no writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // fstat looks at the descriptor already open, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit)
        return std::nullopt;
    // The size may change after the check: read to one byte past the limit and look again.
    QByteArray data;
    // With limit 100 and a file of 100 bytes, the buffer holds 101; if the file has grown and 101
    // bytes arrive, the read is refused.
    data.resize(qsizetype(std::min<std::int64_t>(st.st_size, limit) + 1));
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            // A read interrupted by a signal is tried again.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > limit)
        return std::nullopt;
    // A file that shrank after the check gives back only the bytes actually read.
    data.truncate(got);
    return data;
}

QImage decode(const QByteArray &png, int maxSide)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()
        || std::int64_t(size.width()) * size.height() > ScreenshotValidator::maxDecodePixels)
        return {};
    // E.g. 4000 × 2000 with maxSide 1000 decodes at 1000 × 500; expandedTo keeps each side at
    // least 1, so 10000 × 1 becomes 1000 × 1.
    if (maxSide > 0 && (size.width() > maxSide || size.height() > maxSide))
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    return image;
}

} // namespace kelvandrum::HistoryFiles
