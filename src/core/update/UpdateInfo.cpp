#include "update/UpdateInfo.h"

namespace kelvandrum {

QString UpdateInfo::installerName() const
{
    // The feed's own text, not a normalised form: "2.1" names Kelvandrum-2.1.pkg.
    return QStringLiteral("Kelvandrum-") + version.text() + QStringLiteral(".pkg");
}

const char *UpdateDownloadFailure::what() const noexcept
{
    switch (m_case) {
    case Case::noAnswer:
        return "noAnswer";
    case Case::notAsPromised:
        return "notAsPromised";
    }
    return "noAnswer";
}

} // namespace kelvandrum
