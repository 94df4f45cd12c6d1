#include "platform/SystemReveal.h"

#include "base/Log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace kelvandrum {

void revealInFileManager(const QUrl &file, std::function<bool(const QUrl &)> openFolder, std::function<void()> failed,
                         QDBusConnection bus)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, openFolder = std::move(openFolder), failed = std::move(failed)] {
                         watcher->deleteLater();
                         if (!watcher->isError())
                             return;
                         qCInfo(lcApp, "no file manager showed the file: %s",
                                qUtf8Printable(watcher->error().name()));
                         if (openFolder && openFolder(folder))
                             return;
                         qCWarning(lcApp, "could not show the file in a folder: nothing opens folders here");
                         if (failed)
                             failed();
                     });
}

} // namespace kelvandrum
