#pragma once

#include "base/ShortcutRegistering.h"

#include <functional>
#include <memory>

namespace kelvandrum {

class SettingsStore;

// The global shortcuts: made once at start-up (which installs the key grabs' handler), registered
// with the saved set, released for good by an uninstall. The settings window's model edits them
// through `registrar()`. Main thread. Logs under "app".
class ShortcutsController final
{
public:
    using Maker = std::function<std::unique_ptr<ShortcutRegistering>(std::function<void(ShortcutAction)>)>;

    // `settings` must outlive the controller. `onPress` runs for each press until `release`.
    ShortcutsController(SettingsStore &settings, const Maker &make, std::function<void(ShortcutAction)> onPress);
    ~ShortcutsController();
    ShortcutsController(const ShortcutsController &) = delete;
    ShortcutsController &operator=(const ShortcutsController &) = delete;

    // The saved shortcut of each action that has a valid one.
    ShortcutMap saved() const;
    // Registers the saved set; counts the refusals in the log.
    void applySaved();
    // Unregisters every shortcut; presses do nothing afterwards.
    void release();

    ShortcutRegistering *registrar() const { return m_shortcuts.get(); }

private:
    SettingsStore &m_settings;
    std::unique_ptr<ShortcutRegistering> m_shortcuts;
    bool m_released = false;
};

} // namespace kelvandrum
