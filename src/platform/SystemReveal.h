#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace kelvandrum {

// Tells whether a folder was opened; called once, on the main thread.
using FolderOpened = std::function<void(bool shown)>;
// Opens a folder and answers through the callback.
using FolderOpening = std::function<void(const QUrl &folder, FolderOpened done)>;

// How long the desktop's opener may run before it counts as showing the folder: xdg-open stays in
// the foreground of a file manager it started itself.
inline constexpr std::chrono::milliseconds folderOpenerPatience{30'000};

// Opens a folder with the desktop's opener (`opener`, an absolute path; empty: xdg-open from PATH)
// and tells `done` whether it showed it: false when there is no opener, it cannot start, or it
// exits with a failure (xdg-open exits 3 when nothing on this desktop opens folders); true when it
// exits with 0 or is still running after `patience`, when it is ended (whatever it started stays)
// and counts as shown. Never blocks: the opener's end is watched from the event loop, and `done`
// is called once it has ended. A failure is logged under "app". At quit an opener still running
// is ended and `done` is never called. Main thread.
void openFolderWithDesktop(const QUrl &folder, FolderOpened done, const QString &opener = {},
                           std::chrono::milliseconds patience = folderOpenerPatience);

// "Show in Folder": asks the desktop's file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems) to show the file with it selected; when no file manager
// takes the call within 5 s, opens the file's folder through `openFolder` instead. When neither
// shows it, logs that and calls `failed`. Asynchronous; main thread.
void revealInFileManager(const QUrl &file, FolderOpening openFolder, std::function<void()> failed,
                         QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace kelvandrum
