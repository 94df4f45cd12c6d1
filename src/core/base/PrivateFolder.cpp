#include "base/PrivateFolder.h"

#include <QFile>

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

} // namespace kelvandrum
