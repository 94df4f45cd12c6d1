#include "base/PrivateFolder.h"

#include "base/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvandrum {

// Makes `folder` (and missing parents of it) and checks that it is private. Gives an empty text on
// success, else the reason for the log line.
QString preparePrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()).parent_path(), error);
    if (error)
        return QString::fromLocal8Bit(error.message().c_str());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a directory").arg(folder);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("%1 is open to other users").arg(folder);
    return {};
}

QString privateTemporaryDirectory()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/')) {
        struct stat st {};
        // The runtime folder itself may be reached through a link; what counts is where it leads.
        if (::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & 07777) == 0700)
            return QFile::decodeName(runtime);
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString scratchFolderIn(const QString &temporaryDirectory)
{
    if (temporaryDirectory.isEmpty())
        return {};
    return QDir::cleanPath(temporaryDirectory) + QLatin1Char('/') + QLatin1String(AppInfo::appName);
}

QString privateScratchFolder()
{
    return scratchFolderIn(privateTemporaryDirectory());
}

} // namespace kelvandrum
