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
#include <QTemporaryFile>
#include <QTimeZone>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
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

[[noreturn]] void failSave(ReceivedStore::LogCategory log, const QString &description)
{
    qCCritical(log, "could not save a screenshot: %s", qUtf8Printable(description));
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

    const bool refuseLink = m_folderLink == FolderLink::refuse;
    if (refuseLink && !isSafeFolder(m_folder))
        failSave(m_log, QStringLiteral("the folder is not a plain folder"));
    if (!QDir().mkpath(m_folder))
        failSave(m_log, QStringLiteral("could not create the folder"));
    // mkpath accepts a link to a folder; where links are refused we do not write through one.
    if (!isDirectory(m_folder, m_folderLink))
        failSave(m_log, refuseLink ? QStringLiteral("the folder is not a plain folder")
                                   : QStringLiteral("the folder is not a folder"));

    const QDir dir(m_folder);
    const QDateTime date = m_now();
    const QTimeZone zone = QTimeZone::systemTimeZone();

    // The picture is written whole into a hidden temporary file first, so no reader ever sees a
    // partial picture under a screenshot's name, and a crash leaves no cut-off PNG behind.
    QTemporaryFile scratch(dir.filePath(QString::fromLatin1(scratchTemplate)));
    QString failure;
    if (!scratch.open())
        failSave(m_log, scratch.errorString());
    if (scratch.write(data) != data.size() || !scratch.flush())
        failure = scratch.errorString();
    else if (::fsync(scratch.handle()) != 0)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    if (!failure.isEmpty())
        failSave(m_log, failure); // the temporary file removes itself

    // Publishing never replaces anything: the no-replace rename (or, where the file system lacks
    // it, a hard link) fails on a taken name, and then the next number is tried. So two saves in
    // the same second never overwrite each other, and a link at the name is never followed.
    QSet<QString> clashed;
    for (;;) {
        const QString name = ScreenshotFileNamer::fileName(date, zone, [&](const QString &candidate) {
            return clashed.contains(candidate) || itemExists(dir.filePath(candidate));
        });
        const QString path = dir.filePath(name);
        const int published = publishWithoutReplacing(scratch.fileName(), path);
        if (published == EEXIST) {
            clashed.insert(name);
            continue;
        }
        if (published != 0)
            failSave(m_log, QString::fromLocal8Bit(std::strerror(published)));
        // Renamed away, or linked (then the temporary name goes with the object).
        scratch.setAutoRemove(itemExists(scratch.fileName()));
        qCInfo(m_log, "saved a screenshot, %lld bytes", static_cast<long long>(data.size()));
        return path;
    }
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
