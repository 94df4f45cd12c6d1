#include "uninstall/AppLeftovers.h"

#include "base/AppInfo.h"
#include "base/PrivateFolder.h"
#include "uninstall/UninstallReport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace kelvandrum::AppLeftovers {

namespace {

// Gives whether the location is gone afterwards: absent already, or removed now.
bool removeOne(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        // ENOTDIR: a part of the path is not a folder, so nothing can be there.
        return errno == ENOENT || errno == ENOTDIR;
    std::error_code error;
    // remove_all never follows a link: a link goes as a link, inside the folder too.
    std::filesystem::remove_all(std::filesystem::path(native.toStdString()), error);
    return !error && ::lstat(native.constData(), &st) != 0 && errno == ENOENT;
}

} // namespace

Places forThisUser()
{
    Places places;
    const QString temporary = privateTemporaryDirectory();
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (QDir::cleanPath(temporary) != QDir::cleanPath(cache))
        places.runtimeFolder = temporary;
    places.cacheFolder = cache;
    return places;
}

QStringList paths(const Places &places, const QString &bundleID)
{
    Q_UNUSED(bundleID);
    QStringList list;
    if (!places.runtimeFolder.isEmpty())
        list.append(scratchFolderIn(places.runtimeFolder));
    if (!places.cacheFolder.isEmpty())
        list.append(scratchFolderIn(places.cacheFolder));
    return list;
}

void remove(const Places &places, const QString &bundleID)
{
    if (!AppInfo::isOwnName(bundleID))
        throw UninstallError::refused(QDir::cleanPath(places.cacheFolder));
    QString firstFailed;
    for (const QString &path : paths(places, bundleID)) {
        if (!removeOne(path) && firstFailed.isEmpty())
            firstFailed = path;
    }
    if (!firstFailed.isEmpty())
        throw UninstallError::couldNotRemove(firstFailed);
}

} // namespace kelvandrum::AppLeftovers
