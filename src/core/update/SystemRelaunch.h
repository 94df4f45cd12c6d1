#pragma once

#include <QString>

// The restart helper: a small shell that waits until the app's process has ended (at most 100
// rounds of 0.1 s) and then opens the newly installed app. It outlives the app and inherits none
// of its descriptors; its standard streams are the null device.
namespace kelvandrum::SystemRelaunch {

inline constexpr char shellPath[] = "/bin/sh";
inline constexpr char sleepPath[] = "/bin/sleep";

// The shell script; its arguments are the process id, the app's path and the opener.
QString waitAndOpenScript(const QString &sleep = QString::fromLatin1(sleepPath));

// Starts the helper and returns at once; true when its process started. Logs "restart helper
// started", or the error line "restart helper could not start", under "update".
bool afterExit(qint64 processID, const QString &appPath, const QString &opener,
               const QString &shell = QString::fromLatin1(shellPath),
               const QString &sleep = QString::fromLatin1(sleepPath));

} // namespace kelvandrum::SystemRelaunch
