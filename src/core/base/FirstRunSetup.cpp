#include "base/FirstRunSetup.h"

#include "base/SettingsStore.h"
#include "base/TextReading.h"

namespace kelvandrum {

namespace FirstRunSetup {

QCoro::Task<QList<FirstRunStep>> steps(bool permissionsMissing, const SettingsStore &settings,
                                       const TextReading *textReader)
{
    const bool paired = settings.pairedMac().has_value();
    bool ready = false;
    if (textReader != nullptr)
        ready = co_await textReader->isReady();

    QList<FirstRunStep> result;
    if (permissionsMissing)
        result.append(FirstRunStep::permissions);
    if (!ready)
        result.append(FirstRunStep::getTextKey);
    if (!paired)
        result.append(FirstRunStep::pairing);
    co_return result;
}

} // namespace FirstRunSetup

} // namespace kelvandrum
