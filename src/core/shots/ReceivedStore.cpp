#include "shots/ReceivedStore.h"

#include "base/AppInfo.h"
#include "shots/ScreenshotError.h"
#include "shots/ScreenshotFileNamer.h"
#include "shots/ScreenshotValidator.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTimeZone>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvandrum {

namespace {

bool itemExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isPlainDirectory(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isDirectory(const QString &path, ReceivedStore::FolderLink link)
{
    if (link == ReceivedStore::FolderLink::refuse)
        return isPlainDirectory(path);
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The hidden file a save writes before publishing it under its screenshot name.
constexpr char scratchTemplate[] = ".incoming-XXXXXX.part";

bool isLeftoverScratch(const QString &name)
{
    return name.startsWith(QLatin1String(".incoming-")) && name.endsWith(QLatin1String(".part"))
           && name.size() == qsizetype(sizeof scratchTemplate - 1);
}

// The names of the scratch files that saves of this process hold (names, not paths: a folder may
// be reached by more than one path, and each name is unique as mkostemps makes it). A scratch file
// is created and noted under the lock, and a leftover is removed under it, so removing leftovers
// never takes one in use.
struct HeldScratch {
    std::mutex lock;
    QSet<QString> names;
};

HeldScratch &heldScratch()
{
    // Never destroyed: a save on a worker thread may still end while the process exits.
    static HeldScratch *const held = new HeldScratch;
    return *held;
}

// The scratch file at `path` is no longer a save's: published, or removed.
void forgetScratch(const QString &path)
{
    if (path.isEmpty())
        return;
    HeldScratch &held = heldScratch();
    const std::lock_guard<std::mutex> locker(held.lock);
    held.names.remove(QFileInfo(path).fileName());
}

// Moves `from` to `to` unless something is at `to`; gives 0, or the errno (EEXIST when taken).
int publishWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // File systems without the no-replace rename still refuse a hard link onto a taken name.
    return ::link(source.constData(), target.constData()) == 0 ? 0 : errno;
}

[[noreturn]] void failSave(ReceivedStore::LogCategory log, const QString &description,
                           SentKind kind = SentKind::screenshot)
{
    qCCritical(log, "could not save a %s: %s", kind == SentKind::screenshot ? "screenshot" : "text",
               qUtf8Printable(description));
    throw ScreenshotError(ScreenshotError::Case::saveFailed);
}

} // namespace

ReceivedStore::ReceivedStore(QString folder, Clock now, std::int64_t limit, LogCategory logCategory,
                             FolderLink folderLink)
    : m_folder(QDir::cleanPath(QDir(folder).absolutePath()))
    , m_now(std::move(now))
    , m_limit(limit)
    , m_log(logCategory)
    , m_folderLink(folderLink)
{
}

QString ReceivedStore::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
        .filePath(QString::fromLatin1(AppInfo::appName));
}

QDateTime ReceivedStore::systemClock()
{
    return QDateTime::currentDateTime();
}

bool ReceivedStore::isSafeFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat st;
    if (::lstat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Nothing there: the first save creates it. Any other reason the item cannot be read is unsafe.
    return errno == ENOENT || errno == ENOTDIR;
}

QString ReceivedStore::save(const QByteArray &data) const
{
    try {
        ScreenshotValidator::validate(data, m_limit);
    } catch (const ScreenshotError &error) {
        qCCritical(m_log, "refused a screenshot: %s, %lld bytes", qUtf8Printable(error.describe()),
                   static_cast<long long>(data.size()));
        throw;
    }
    // The picture is written whole into a hidden scratch file first, so no reader ever sees a
    // partial picture under a screenshot's name, and a crash leaves no cut-off PNG behind.
    Incoming incoming(*this);
    incoming.write(data.constData(), data.size());
    const QString path = publish(incoming.m_fd, incoming.m_path, incoming.m_size);
    forgetScratch(incoming.m_path);
    incoming.m_path.clear(); // published: the name is the picture's now
    return path;
}

int ReceivedStore::createScratch(QString &path, SentKind kind) const
{
    const bool refuseLink = m_folderLink == FolderLink::refuse;
    if (refuseLink && !isSafeFolder(m_folder))
        failSave(m_log, QStringLiteral("the folder is not a plain folder"), kind);
    if (!QDir().mkpath(m_folder))
        failSave(m_log, QStringLiteral("could not create the folder"), kind);
    // mkpath accepts a link to a folder; where links are refused we do not write through one.
    if (!isDirectory(m_folder, m_folderLink))
        failSave(m_log, refuseLink ? QStringLiteral("the folder is not a plain folder")
                                   : QStringLiteral("the folder is not a folder"),
                 kind);
    // mkostemps creates the file exclusively with mode 0600: nothing planted at the name is used.
    QByteArray name = QFile::encodeName(QDir(m_folder).filePath(QString::fromLatin1(scratchTemplate)));
    HeldScratch &held = heldScratch();
    std::unique_lock<std::mutex> locker(held.lock);
    const int fd = ::mkostemps(name.data(), int(sizeof ".part" - 1), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        locker.unlock();
        failSave(m_log, QString::fromLocal8Bit(std::strerror(error)), kind);
    }
    path = QFile::decodeName(name);
    held.names.insert(QFileInfo(path).fileName());
    return fd;
}

QString ReceivedStore::publish(int fd, const QString &scratch, std::int64_t size) const
{
    if (::fsync(fd) != 0)
        failSave(m_log, QString::fromLocal8Bit(std::strerror(errno)));

    const QDir dir(m_folder);
    const QDateTime date = m_now();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Publishing never replaces anything: the no-replace rename (or, where the file system lacks
    // it, a hard link) fails on a taken name, and then the next number is tried. So two saves in
    // the same second never overwrite each other, and a link at the name is never followed.
    QSet<QString> clashed;
    for (;;) {
        const QString name = ScreenshotFileNamer::fileName(date, zone, [&](const QString &candidate) {
            return clashed.contains(candidate) || itemExists(dir.filePath(candidate));
        });
        const QString path = dir.filePath(name);
        const int published = publishWithoutReplacing(scratch, path);
        if (published == EEXIST) {
            clashed.insert(name);
            continue;
        }
        if (published != 0)
            failSave(m_log, QString::fromLocal8Bit(std::strerror(published)));
        // Renamed away, or linked (then the scratch name still has to go).
        if (itemExists(scratch))
            ::unlink(QFile::encodeName(scratch).constData());
        qCInfo(m_log, "saved a screenshot, %lld bytes", static_cast<long long>(size));
        return path;
    }
}

ReceivedStore::Incoming::~Incoming()
{
    remove();
}

void ReceivedStore::Incoming::removeName()
{
    if (!m_path.isEmpty()) {
        ::unlink(QFile::encodeName(m_path).constData());
        forgetScratch(m_path);
        m_path.clear();
    }
}

void ReceivedStore::Incoming::remove()
{
    removeName(); // first: it is what others can see
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void ReceivedStore::Incoming::write(const char *data, std::int64_t size)
{
    if (m_fd < 0) {
        if (!m_path.isEmpty())
            failSave(m_store.m_log, QStringLiteral("the scratch file is gone"), m_kind);
        m_fd = m_store.createScratch(m_path, m_kind);
    }
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, std::size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(written < 0 ? errno : ENOSPC));
            remove();
            failSave(m_store.m_log, reason, m_kind);
        }
        data += written;
        size -= written;
        m_size += written;
    }
}

QString ReceivedStore::Incoming::publishScreenshot()
{
    try {
        if (m_fd < 0)
            throw ScreenshotError(ScreenshotError::Case::notAPNG); // nothing arrived
        ScreenshotValidator::validateFile(m_fd, m_store.m_limit);
    } catch (const ScreenshotError &error) {
        remove();
        qCCritical(m_store.m_log, "refused a screenshot: %s, %lld bytes", qUtf8Printable(error.describe()),
                   static_cast<long long>(m_size));
        throw;
    }
    QString path;
    try {
        path = m_store.publish(m_fd, m_path, m_size);
    } catch (...) {
        remove();
        throw;
    }
    // Published: the name is the picture's now. The descriptor stays open until remove(), so that
    // whoever drops the picture's last name does not free its pages on the spot.
    forgetScratch(m_path);
    m_path.clear();
    return path;
}

std::int64_t ReceivedStore::removeLeftoverScratch() const
{
    if (!isDirectory(m_folder, m_folderLink))
        return 0;
    QDirIterator it(m_folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::int64_t removed = 0;
    HeldScratch &held = heldScratch();
    while (it.hasNext()) {
        it.next();
        if (!isLeftoverScratch(it.fileName()))
            continue;
        // Our own regular files only: never through a link, never a folder.
        const QString path = it.filePath();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const std::lock_guard<std::mutex> locker(held.lock);
        if (held.names.contains(it.fileName()))
            continue;
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            ++removed;
    }
    if (removed > 0)
        qCInfo(m_log, "removed %lld scratch files that an earlier run left", static_cast<long long>(removed));
    return removed;
}

std::int64_t ReceivedStore::cleanUp() const
{
    if (!isDirectory(m_folder, m_folderLink))
        return 0;
    const QDateTime cutOff = m_now().addSecs(-AppInfo::keepDays * 86'400);

    QDirIterator it(m_folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::int64_t deleted = 0;
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const bool leftover = isLeftoverScratch(info.fileName());
        if (!leftover && !ScreenshotFileNamer::isScreenshotName(info.fileName()))
            continue;
        // isSymLink first: isFile would follow a link.
        if (info.isSymLink() || !info.isFile())
            continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid() || !(modified < cutOff))
            continue;
        QFile file(info.filePath());
        if (leftover)
            file.remove(); // a save cut off by a crash; not a screenshot, so not counted
        else if (file.remove())
            ++deleted;
        else
            qCCritical(m_log, "could not delete an old screenshot: %s", qUtf8Printable(file.errorString()));
    }
    if (deleted > 0)
        qCInfo(m_log, "clean-up deleted %lld old screenshots", static_cast<long long>(deleted));
    return deleted;
}

} // namespace kelvandrum
