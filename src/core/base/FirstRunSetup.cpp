/*
 * Lists the first-run steps still needed in a fixed order: permissions, then the text key, then
 * pairing.
 */
#include "base/FirstRunSetup.h"

#include "base/SettingsStore.h"

namespace kelvandrum {

namespace FirstRunSetup {

QList<FirstRunStep> steps(bool permissionsMissing, const SettingsStore &settings, FirstRunKey aiKey)
{
    QList<FirstRunStep> result;
    if (permissionsMissing)
        result.append(FirstRunStep::permissions);
    // A missing key and an unreadable key both add the key step.
    if (aiKey != FirstRunKey::saved)
        result.append(FirstRunStep::getTextKey);
    if (!settings.pairedMac().has_value())
        result.append(FirstRunStep::pairing);
    return result;
}

} // namespace FirstRunSetup

} // namespace kelvandrum
