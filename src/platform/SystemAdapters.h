#pragma once

#include <QString>

namespace kelvandrum {

// Where the installed copy of the program lives. Only that copy counts as "running from an app
// bundle": a build run from its build folder leaves start-at-login, notices and the first-run steps
// alone.
inline constexpr char installedExecutablePath[] = "/usr/bin/kelvandrum";

// True when the running executable is the installed copy. Worked out once at start-up by the
// delegate and handed to the adapters that depend on it. Both paths are compared after resolving
// links, so a link to the installed copy counts too.
bool runsFromAppBundle(const QString &executablePath, const QString &installedPath = QString::fromLatin1(installedExecutablePath));

} // namespace kelvandrum
