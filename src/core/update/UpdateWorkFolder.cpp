/*
 * Makes, recognizes and removes the update work folders, named the prefix plus a brace-less
 * upper-case UUID. make creates one with mode 0700 inside base; removeStale lists base and passes
 * each matching name to remove, which deletes only a real directory whose name is exactly that
 * form.
 */
#include "update/UpdateWorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

namespace kelvandrum::UpdateWorkFolder {

namespace {

QString canonical(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

bool isDirectoryItself(const QString &path)
{
    struct stat st {};
    // lstat does not follow links, so a link to a directory is not a directory here and is left
    // alone.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool isWorkFolderName(const QString &name)
{
    const QLatin1String start(prefix);
    if (!name.startsWith(start))
        return false;
    const QString rest = name.mid(start.size());
    const QUuid uuid = QUuid::fromString(rest);
    // fromString also accepts lower case and braces; comparing with the canonical text rejects
    // every other spelling, and a null UUID is rejected too.
    return !uuid.isNull() && canonical(uuid) == rest;
}

std::optional<QString> make(const QString &base)
{
    const QString folder = QDir(base).filePath(QLatin1String(prefix) + canonical(QUuid::createUuid()));
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0)
        return std::nullopt;
    // The creation mask may have taken bits away, never added any; 0700 exactly all the same.
    ::chmod(path.constData(), 0700);
    return folder;
}

void remove(const QString &folder)
{
    if (!isWorkFolderName(QFileInfo(folder).fileName()) || !isDirectoryItself(folder))
        return;
    // QDir::removeRecursively does not follow links inside the folder: it removes the links.
    QDir(folder).removeRecursively();
}

void removeStale(const QString &base)
{
    const QDir dir(base);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (isWorkFolderName(name))
            remove(dir.filePath(name));
    }
}

} // namespace kelvandrum::UpdateWorkFolder
