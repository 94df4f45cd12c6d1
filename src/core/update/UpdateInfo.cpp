#include "update/UpdateInfo.h"

namespace kelvandrum {

QString UpdateInfo::installerName() const
{
    // The feed's own text, not a normalised form: "2.1" names Kelvandrum-2.1.pkg.
    return QStringLiteral("Kelvandrum-") + version.text() + QStringLiteral(".pkg");
}

} // namespace kelvandrum
