#include "base/SystemTrash.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace kelvandrum {

void moveToSystemTrash(const QString &path)
{
    // Qt makes the home trash with a plain mkdir inside the data folder. When that folder is
    // missing it still reports success, after moving the item into the current working folder. So
    // the data folder is made first, and a move that did not land at an absolute path is undone.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data))
        throw TrashError(QStringLiteral("no data folder to hold the trash"));
    QFile file(path);
    if (!file.moveToTrash())
        throw TrashError(file.errorString());
    if (!QDir::isAbsolutePath(file.fileName())) {
        QFile::rename(file.fileName(), path);
        throw TrashError(QStringLiteral("no trash folder"));
    }
}

} // namespace kelvandrum
