#include "base/FirstRunSetup.h"

#include "base/SettingsStore.h"
#include "base/TextReading.h"

namespace kelvandrum {

namespace FirstRunSetup {

QList<FirstRunStep> steps(bool permissionsMissing, const SettingsStore &settings, const TextReading *textReader)
{
    QList<FirstRunStep> result;
    if (permissionsMissing)
        result.append(FirstRunStep::permissions);
    if (textReader == nullptr || !textReader->isReady())
        result.append(FirstRunStep::getTextKey);
    if (!settings.pairedMac().has_value())
        result.append(FirstRunStep::pairing);
    return result;
}

} // namespace FirstRunSetup

} // namespace kelvandrum
