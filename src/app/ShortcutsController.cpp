/*
 * Owns the global shortcut registrar, which the given maker builds, and registers on it the saved
 * set read from the settings.
 */
#include "ShortcutsController.h"

#include "base/Log.h"
#include "base/SettingsStore.h"

namespace kelvandrum {

ShortcutsController::ShortcutsController(SettingsStore &settings, const Maker &make,
                                         std::function<void(ShortcutAction)> onPress)
    : m_settings(settings)
{
    // Without a maker there is no registrar, and applySaved and release then do nothing.
    if (make)
        m_shortcuts = make(std::move(onPress));
}

ShortcutsController::~ShortcutsController() = default;

ShortcutMap ShortcutsController::saved() const
{
    ShortcutMap map;
    // Actions without a saved shortcut are left out of the map.
    for (const ShortcutAction action : ShortcutActions::allCases) {
        if (const std::optional<Shortcut> shortcut = m_settings.shortcut(action))
            map.insert(action, *shortcut);
    }
    return map;
}

void ShortcutsController::applySaved()
{
    if (!m_shortcuts || m_released)
        return;
    const QList<ShortcutAction> refused = m_shortcuts->apply(saved());
    if (!refused.isEmpty())
        qCInfo(lcApp, "%ld saved shortcut(s) refused by macOS at launch", long(refused.size()));
}

void ShortcutsController::release()
{
    m_released = true;
    // Applying an empty map unregisters every shortcut; the flag set above stops a later
    // applySaved from registering them again.
    if (m_shortcuts)
        m_shortcuts->apply({});
}

} // namespace kelvandrum
