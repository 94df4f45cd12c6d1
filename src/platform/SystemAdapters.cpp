/*
 * canonicalFilePath is empty for a file that does not exist, so a missing executable never counts
 * as the installed copy.
 */
#include "platform/SystemAdapters.h"

#include <QFileInfo>

namespace kelvandrum {

bool runsFromAppBundle(const QString &executablePath, const QString &installedPath)
{
    const QString running = QFileInfo(executablePath).canonicalFilePath();
    return !running.isEmpty() && running == QFileInfo(installedPath).canonicalFilePath();
}

} // namespace kelvandrum
