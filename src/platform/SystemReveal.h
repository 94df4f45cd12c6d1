#pragma once

#include <QDBusConnection>
#include <QUrl>

#include <functional>

namespace kelvandrum {

// "Show in Folder": asks the desktop's file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems) to show the file with it selected; when no file manager
// takes the call within 5 s, opens the file's folder through `openFolder` instead (false: nothing
// could open it). When neither shows it, logs that and calls `failed`. Asynchronous; main thread.
void revealInFileManager(const QUrl &file, std::function<bool(const QUrl &)> openFolder, std::function<void()> failed,
                         QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace kelvandrum
