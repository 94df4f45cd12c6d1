#pragma once

#include <QDBusConnection>
#include <QUrl>

#include <functional>

namespace kelvandrum {

// "Show in Folder": asks the desktop's file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems) to show the file with it selected; when no file manager
// takes the call within 5 s, opens the file's folder through `openFolder` instead. Asynchronous;
// main thread.
void revealInFileManager(const QUrl &file, std::function<void(const QUrl &)> openFolder,
                         QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace kelvandrum
