#include "ReceivedStore.h"

#include "AppInfo.h"
#include "ScreenshotFileNamer.h"
#include "ScreenshotValidator.h"
#include "TransferMessages.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTimeZone>

#include <cerrno>
#include <cstring>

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

[[noreturn]] void failSave(ReceivedStore::LogCategory log, const QString &description)
{
    qCCritical(log, "could not save a screenshot: %s", qUtf8Printable(description));
    throw ScreenshotError(ScreenshotError::Case::saveFailed);
}

} // namespace

ReceivedStore::ReceivedStore(QString folder, Clock now, std::int64_t limit, LogCategory logCategory)
    : m_folder(QDir::cleanPath(QDir(folder).absolutePath()))
    , m_now(std::move(now))
    , m_limit(limit)
    , m_log(logCategory)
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

    if (!isSafeFolder(m_folder))
        failSave(m_log, QStringLiteral("the folder is not a plain folder"));
    if (!QDir().mkpath(m_folder))
        failSave(m_log, QStringLiteral("could not create the folder"));
    // mkpath accepts a link to a folder; we do not write through one.
    if (!isPlainDirectory(m_folder))
        failSave(m_log, QStringLiteral("the folder is not a plain folder"));

    const QDir dir(m_folder);
    const QDateTime date = m_now();
    const QTimeZone zone = QTimeZone::systemTimeZone();

    // Choosing the name and creating the file are one step: the file is created exclusively
    // (O_EXCL, which also refuses a link at the name), and a name that another save took between
    // our look and our create counts as taken, so the next number is tried.
    QSet<QString> clashed;
    for (;;) {
        const QString name = ScreenshotFileNamer::fileName(date, zone, [&](const QString &candidate) {
            return clashed.contains(candidate) || itemExists(dir.filePath(candidate));
        });
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (itemExists(path)) {
                clashed.insert(name);
                continue;
            }
            failSave(m_log, file.errorString());
        }

        // The file is ours from here on: written whole and synced, or removed so that no partial
        // picture is left under a screenshot's name.
        QString failure;
        if (file.write(data) != data.size() || !file.flush())
            failure = file.errorString();
        else if (::fsync(file.handle()) != 0)
            failure = QString::fromLocal8Bit(std::strerror(errno));
        file.close();
        if (failure.isEmpty() && file.error() != QFileDevice::NoError)
            failure = file.errorString();
        if (!failure.isEmpty()) {
            QFile::remove(path);
            failSave(m_log, failure);
        }

        qCInfo(m_log, "saved a screenshot, %lld bytes", static_cast<long long>(data.size()));
        return path;
    }
}

std::int64_t ReceivedStore::cleanUp() const
{
    if (!isPlainDirectory(m_folder))
        return 0;
    const QDateTime cutOff = m_now().addSecs(-AppInfo::keepDays * 86'400);

    QDirIterator it(m_folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::int64_t deleted = 0;
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!ScreenshotFileNamer::isScreenshotName(info.fileName()))
            continue;
        // isSymLink first: isFile would follow a link.
        if (info.isSymLink() || !info.isFile())
            continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid() || !(modified < cutOff))
            continue;
        QFile file(info.filePath());
        if (file.remove())
            ++deleted;
        else
            qCCritical(m_log, "could not delete an old screenshot: %s", qUtf8Printable(file.errorString()));
    }
    if (deleted > 0)
        qCInfo(m_log, "clean-up deleted %lld old screenshots", static_cast<long long>(deleted));
    return deleted;
}

} // namespace kelvandrum
