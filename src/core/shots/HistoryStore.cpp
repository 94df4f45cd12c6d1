/*
 * Keeps, lists, cleans up and trashes screenshots in one folder, refusing every operation while
 * that folder is not a plain directory. HistoryFolder does the file work: it saves and cleans up
 * through an inner ReceivedStore and lists PNG files with their pixel sizes, read from each header
 * alone. HistoryStore owns one HistoryFolder and a trash function. It hands copies of the folder
 * to Qt's pool for keep and background clean-up, and emits didChange on its own thread after
 * anything changed.
 */
#include "shots/HistoryStore.h"

#include "base/AppInfo.h"
#include "base/Log.h"
#include "shots/ScreenshotError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <optional>

namespace kelvandrum {

namespace {

struct PixelSize {
    std::int64_t width;
    std::int64_t height;
};

// Reads the size from the IHDR chunk, which a PNG must carry first: 8 bytes of signature, then the
// chunk's length (13) and type, then width and height as big-endian 32-bit numbers. Only these 24
// bytes are read, never the picture.
std::optional<PixelSize> pngPixelSize(const QString &path)
{
    QFile file(path);
    // Unbuffered, so the read asks only for the header bytes rather than filling a larger buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const QByteArray head = file.read(24);
    if (head.size() != 24)
        return std::nullopt;
    static const char signature[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR";
    // The length is given as 16 because the literal holds zero bytes: a length taken up to the
    // first zero would be short, and sizeof would also count the terminator.
    if (!head.startsWith(QByteArray::fromRawData(signature, 16)))
        return std::nullopt;
    // Big-endian: bytes 00 00 01 00 give 256. Each byte is cast to unsigned first, so one above
    // 0x7F is not sign-extended into the higher bits.
    const auto number = [&](int at) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<std::uint8_t>(head[at + i]);
        return static_cast<std::int64_t>(value);
    };
    const std::int64_t width = number(16);
    const std::int64_t height = number(20);
    // The format allows 1 to 2^31 - 1 in each direction.
    constexpr std::int64_t largest = 0x7fffffff;
    // A header whose width reads 0x80000000 (2^31) or 0 is refused.
    if (width < 1 || height < 1 || width > largest || height > largest)
        return std::nullopt;
    return PixelSize{width, height};
}

} // namespace

// The folder is cleaned and made absolute once here, so the plain string comparisons in
// moveToTrash match paths cleaned the same way.
HistoryFolder::HistoryFolder(QString folder, ReceivedStore::Clock now)
    : m_folder(QDir::cleanPath(QDir(folder).absolutePath()))
    , m_inner(m_folder, std::move(now), AppInfo::maxScreenshotBytes, lcHistory, ReceivedStore::FolderLink::refuse)
{
}

QString HistoryFolder::save(const QByteArray &png) const
{
    // Checked on every call rather than once, since the directory on disk can be replaced between
    // calls.
    if (!ReceivedStore::isSafeFolder(m_folder)) {
        qCCritical(lcHistory, "refused to save: the Taken folder is not a plain folder");
        throw HistoryError(HistoryError::Case::unsafeFolder);
    }
    return m_inner.save(png);
}

bool HistoryFolder::keep(const QByteArray &png) const
{
    try {
        // HistoryError and ScreenshotError are caught before std::exception to log their
        // describe() text; an exception of any other type is not caught and leaves keep.
        save(png);
        return true;
    } catch (const HistoryError &error) {
        qCCritical(lcHistory, "could not keep a screenshot: %s", qUtf8Printable(error.describe()));
    } catch (const ScreenshotError &error) {
        qCCritical(lcHistory, "could not keep a screenshot: %s", qUtf8Printable(error.describe()));
    } catch (const std::exception &error) {
        qCCritical(lcHistory, "could not keep a screenshot: %s", error.what());
    }
    return false;
}

std::int64_t HistoryFolder::cleanUp() const
{
    if (!ReceivedStore::isSafeFolder(m_folder)) {
        qCCritical(lcHistory, "refused to clean up: the Taken folder is not a plain folder");
        return 0;
    }
    const std::int64_t deleted = m_inner.cleanUp();
    if (deleted > 0)
        qCInfo(lcHistory, "history clean-up deleted %lld screenshots", static_cast<long long>(deleted));
    return deleted;
}

namespace {

// Taking the folder by value makes QtConcurrent::run store a copy, so the worker never touches the
// store itself.
bool keepOffThread(HistoryFolder taken, QByteArray png)
{
    return taken.keep(png);
}

std::int64_t cleanUpOffThread(HistoryFolder taken)
{
    return taken.cleanUp();
}

} // namespace

HistoryStore::HistoryStore(QString folder, ReceivedStore::Clock now, TrashFunction trash, QObject *parent)
    : QObject(parent)
    , m_taken(std::move(folder), std::move(now))
    , m_trash(std::move(trash))
{
}

QString HistoryStore::defaultFolder()
{
    return QDir(ReceivedStore::defaultFolder()).filePath(QStringLiteral("Taken"));
}

QString HistoryStore::save(const QByteArray &png)
{
    QString path = m_taken.save(png);
    Q_EMIT didChange();
    return path;
}

QCoro::Task<void> HistoryStore::keep(QByteArray png)
{
    // The pointer turns null if the store is destroyed while the worker runs, and the signal is
    // then skipped.
    QPointer<HistoryStore> self(this);
    // The worker gets its own copy of the folder: the store may be gone by the time it runs.
    QFuture<bool> keeping = QtConcurrent::run(&keepOffThread, m_taken, std::move(png));
    const bool kept = co_await keeping;
    if (self && kept)
        Q_EMIT self->didChange();
}

std::int64_t HistoryStore::cleanUp()
{
    const std::int64_t deleted = m_taken.cleanUp();
    if (deleted > 0)
        Q_EMIT didChange();
    return deleted;
}

QCoro::Task<std::int64_t> HistoryStore::cleanUpInBackground()
{
    QPointer<HistoryStore> self(this);
    QFuture<std::int64_t> cleaning = QtConcurrent::run(&cleanUpOffThread, m_taken);
    const std::int64_t deleted = co_await cleaning;
    // Told on this thread, and only while the store still exists.
    if (self && deleted > 0)
        Q_EMIT self->didChange();
    co_return deleted;
}

QList<HistoryEntry> HistoryStore::entries() const
{
    return m_taken.entries();
}

QList<HistoryEntry> HistoryFolder::entries() const
{
    QList<HistoryEntry> list;
    const QString &folder = m_folder;
    if (!ReceivedStore::isSafeFolder(folder))
        return list;

    // Hidden and system entries are included so that no PNG is missed; the suffix test is
    // case-blind, so "A.PNG" counts.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.suffix().toLower() != QLatin1String("png"))
            continue;
        // isSymLink first: isFile would follow a link.
        if (info.isSymLink() || !info.isFile())
            continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid())
            continue;
        // Only the byte count is logged, not the file's name.
        const std::optional<PixelSize> size = pngPixelSize(info.filePath());
        if (!size) {
            qCCritical(lcHistory, "left out a file whose size can't be read, %lld bytes",
                       static_cast<long long>(info.size()));
            continue;
        }
        list.append(HistoryEntry{QUrl::fromLocalFile(info.filePath()), modified, size->width, size->height});
    }

    // Two files with the same time list "b.png" before "a.png".
    std::stable_sort(list.begin(), list.end(), [](const HistoryEntry &a, const HistoryEntry &b) {
        if (a.date != b.date)
            return a.date > b.date;
        return a.url.fileName() > b.url.fileName();
    });
    return list;
}

void HistoryStore::moveToTrash(const HistoryEntry &entry)
{
    const QString &folder = m_taken.folder();
    if (!ReceivedStore::isSafeFolder(folder)) {
        qCCritical(lcHistory, "refused to move to the Trash: the Taken folder is not a plain folder");
        throw HistoryError(HistoryError::Case::unsafeFolder);
    }

    // Paths are compared after resolving "." and "..", not links: only a file that the history
    // itself lists, directly in its folder, may go.
    const auto refuse = [] {
        qCCritical(lcHistory, "refused to move a file that is not in the history");
        throw HistoryError(HistoryError::Case::notInHistory);
    };
    if (!entry.url.isLocalFile())
        refuse();
    // "/x/Taken/../Taken/a.png" cleans to "/x/Taken/a.png", whose directory equals the folder; a
    // file in a subfolder of Taken fails here.
    const QString path = QDir::cleanPath(entry.url.toLocalFile());
    if (QFileInfo(path).path() != folder)
        refuse();

    // Listing again requires the file to exist now as a regular, non-link PNG whose size can be
    // read.
    const QList<HistoryEntry> listed = entries();
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const HistoryEntry &candidate) {
        return QDir::cleanPath(candidate.url.toLocalFile()) == path;
    });
    if (found == listed.end())
        refuse();

    // The path handed over is the listed entry's, and didChange is emitted only if the trash
    // function returned without throwing.
    m_trash(found->url.toLocalFile());
    qCInfo(lcHistory, "moved a screenshot to the Trash");
    Q_EMIT didChange();
}

} // namespace kelvandrum
