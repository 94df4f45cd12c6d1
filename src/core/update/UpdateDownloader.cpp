/*
 * Downloads an update package as a coroutine. It refuses a target that already exists, creates the
 * file, and passes the streamed body through a 64 KiB block into both a SHA-256 hasher and the
 * file. PackageFile ties the created path to its descriptor, and its destructor unlinks the file
 * on any exit from the frame unless keep() was reached after full verification. Overruns are
 * caught before the bytes are buffered; length and hash are compared only when the body ends.
 * Every failure logs a line and throws UpdateDownloadFailure.
 */
#include "update/UpdateDownloader.h"

#include "base/AppInfo.h"
#include "base/Log.h"
#include "update/UpdateNetwork.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvandrum {

namespace {

using Failure = UpdateDownloadFailure;
// The bytes gathered before each write and hash update; the time limit and progress are also
// checked only at this granularity.
constexpr qsizetype blockBytes = 65'536;
constexpr qint64 progressIntervalNs = 100'000'000; // 0.1 s

// The package file this download made; removed on failure unless kept. Owning the descriptor and
// the name together means a failure can only ever remove what was created here.
class PackageFile
{
public:
    explicit PackageFile(QString path) : m_path(std::move(path)) {}
    PackageFile(const PackageFile &) = delete;
    PackageFile &operator=(const PackageFile &) = delete;
    ~PackageFile()
    {
        close();
        // m_made is true only after create() succeeded, so an item that was already at the path,
        // or a create that failed, is never unlinked.
        if (m_made && !m_kept)
            ::unlink(QFile::encodeName(m_path).constData());
    }

    bool create()
    {
        // O_CREAT with O_EXCL fails if anything, even a dangling link, already sits at the path,
        // so the file is always new; O_NOFOLLOW refuses a link as well.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        m_made = m_fd >= 0;
        return m_made;
    }
    bool write(const QByteArray &bytes)
    {
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        // Loops because write may store fewer bytes than asked; EINTR retries, and a zero return
        // or any other error returns false.
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            left -= n;
        }
        return true;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void keep() { m_kept = true; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_made = false;
    bool m_kept = false;
};

bool itemExists(const QString &path)
{
    struct stat st {};
    // A link counts, whether or not it leads anywhere.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

UpdateDownloader::UpdateDownloader(UpdateNetwork &network, AppVersion runningVersion)
    : m_network(&network), m_runningVersion(std::move(runningVersion))
{
}

QCoro::Task<QString> UpdateDownloader::download(UpdateInfo info, QString into, std::function<void(double)> progress)
{
    // Copied before the first suspension, so the frame does not read the downloader again after it
    // resumes.
    const QPointer<UpdateNetwork> network = m_network;
    const AppVersion running = m_runningVersion;
    const QByteArray version = info.version.text().toUtf8();
    QElapsedTimer clock;
    clock.start();
    const auto seconds = [&clock] { return static_cast<double>(clock.nsecsElapsed()) / 1e9; };

    const QString target = QDir(into).filePath(info.installerName());
    // Checked before any file object exists, so a refusal here leaves the existing item alone.
    if (itemExists(target)) {
        qCInfo(lcUpdate, "update download: %s failed (a file is already there)", version.constData());
        throw Failure(Failure::Case::noAnswer);
    }

    Failure::Case outcome = Failure::Case::noAnswer;
    bool done = false;
    // Declared before the stream work, so its destructor cleans up on every way out of this frame,
    // including a throw.
    PackageFile file(target);
    const std::optional<QUrl> url = network ? network->address(info.installerName()) : std::nullopt;
    if (url) {
        const double timeLimit = network->limits().transferTimeLimit;
        UpdateStream stream(*network, *url, running, network->limits().downloadIdleTimeout);
        // If the stream is accepted but create() fails, nothing is read and the outcome stays
        // noAnswer.
        if (co_await stream.accepted() && file.create()) {
            QCryptographicHash hasher(QCryptographicHash::Sha256);
            QByteArray block;
            block.reserve(blockBytes);
            std::int64_t count = 0;
            // Starting more than one interval in the past makes the first full block report
            // progress at once.
            qint64 lastReport = -progressIntervalNs - 1; // the distant past
            bool reading = true;
            // Feeds one block to the hasher and the file; false when the write failed.
            const auto flush = [&] {
                hasher.addData(block);
                const bool written = file.write(block);
                block.clear();
                return written;
            };
            while (reading) {
                const UpdateStream::Piece piece = co_await stream.next();
                if (piece.failed) {
                    reading = false;
                    break;
                }
                if (piece.bytes.isEmpty()) {
                    // The end of the body.
                    reading = false;
                    // The last partial block is written and hashed before the checks, so the hash
                    // covers every counted byte.
                    if (!block.isEmpty() && !flush())
                        break;
                    // Promised 1000 bytes with 999 received gives notAsPromised before the hash is
                    // even compared.
                    if (count != info.size) {
                        outcome = Failure::Case::notAsPromised;
                        break;
                    }
                    // toHex yields lower-case hex, so info.sha256 matches only in that same form.
                    if (QString::fromLatin1(hasher.result().toHex()) != info.sha256) {
                        outcome = Failure::Case::notAsPromised;
                        break;
                    }
                    done = true;
                    break;
                }
                qsizetype at = 0;
                while (reading && at < piece.bytes.size()) {
                    // Pieces are sliced so block never exceeds blockBytes: with 60,000 bytes held
                    // and a 10,000-byte piece, 5,536 complete the block, it is flushed, and the
                    // other 4,464 start the next one.
                    const qsizetype room = blockBytes - block.size();
                    const qsizetype take = std::min(room, piece.bytes.size() - at);
                    if (count + take > info.size) {
                        // More than promised: the extra byte is not kept and nothing more is read.
                        outcome = Failure::Case::notAsPromised;
                        reading = false;
                        break;
                    }
                    block.append(piece.bytes.constData() + at, take);
                    at += take;
                    count += take;
                    if (block.size() == blockBytes) {
                        // A failed write or an exceeded time limit stops reading with the outcome
                        // left at noAnswer; the limit is only tested after a full block.
                        if (!flush() || seconds() > timeLimit) {
                            reading = false;
                            break;
                        }
                        const qint64 now = clock.nsecsElapsed();
                        // Reports count over size at most every 0.1 s, only on full blocks: after
                        // 3 blocks of a 1,048,576-byte package, 196,608 / 1,048,576 = 0.1875.
                        if (now - lastReport >= progressIntervalNs) {
                            lastReport = now;
                            if (progress)
                                progress(static_cast<double>(count) / static_cast<double>(info.size));
                        }
                    }
                }
            }
            // Reached on every exit from the loop, including after a complete body, so the stream
            // is never left open.
            stream.abandon();
        }
    }
    // The descriptor is released before either the throw or the return; the unlink, if any, waits
    // for file's destructor.
    file.close();

    if (!done) {
        // The file this download made goes with `file`; anything else at the target stays.
        qCInfo(lcUpdate, "update download: %s failed (%s), %fs", version.constData(), Failure::caseName(outcome),
               seconds());
        throw Failure(outcome);
    }
    // Must come before co_return, after which file's destructor runs and would otherwise delete
    // the verified package.
    file.keep();
    // Sent once after verification, because the throttled reports never cover the final partial
    // block.
    if (progress)
        progress(1.0);
    qCInfo(lcUpdate, "update download: %s done, %lld bytes, %fs", version.constData(),
           static_cast<long long>(info.size), seconds());
    co_return target;
}

} // namespace kelvandrum
