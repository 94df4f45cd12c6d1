#pragma once

#include <QString>

namespace kelvandrum {

// Makes `folder` (and missing parents of it) and checks that it is private: a directory, not a
// link, owned by us, mode 0700. Gives an empty text on success, else the reason for a log line.
// Used for every folder that holds scratch files (captures, update downloads).
QString preparePrivateFolder(const QString &folder);

// The folder under which the app's scratch folder is made: $XDG_RUNTIME_DIR when it is a directory
// of ours with mode 0700, else the user's cache folder. Never a shared world-writable folder.
QString privateTemporaryDirectory();

// The app's one scratch folder, named after the app, under `temporaryDirectory`; empty when that
// is empty. The screenshot capture and the update keep their scratch files there, and the
// uninstall removes it.
QString scratchFolderIn(const QString &temporaryDirectory);

// The scratch folder under privateTemporaryDirectory().
QString privateScratchFolder();

} // namespace kelvandrum
