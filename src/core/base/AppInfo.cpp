/*
 * Decides whether a name is the bundle identifier itself or a test variant of it, by exact,
 * case-sensitive text comparison.
 */
#include "base/AppInfo.h"

namespace kelvandrum::AppInfo {

bool isOwnName(const QString &name)
{
    const QString own = QString::fromLatin1(bundleID);
    if (name == own)
        return true;
    const QString testPrefix = own + QStringLiteral(".tests.");
    if (!name.startsWith(testPrefix))
        return false;
    const QStringView rest = QStringView(name).mid(testPrefix.size());
    if (rest.isEmpty())
        return false;
    // Example: the prefix plus "run-2" passes; plus "run_2" or "run.2" fails.
    for (const QChar c : rest) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                        || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace kelvandrum::AppInfo
