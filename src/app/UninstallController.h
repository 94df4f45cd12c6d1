#pragma once

#include "WindowCoordinator.h"

#include <QObject>

#include <functional>
#include <memory>

namespace kelvandrum {

class Uninstaller;
class UninstallSystem;

// The uninstall feature of the app: the one uninstaller of the run, made the first time the window
// is asked for and kept, the uninstall window's factory, and the settings wipe at quit after an
// uninstall. Main thread.
class UninstallController final : public QObject
{
    Q_OBJECT
public:
    // Makes the system side of the uninstall; its stop-work action is the given callback.
    using MakeSystem = std::function<std::unique_ptr<UninstallSystem>(std::function<void()> stopWork)>;

    // `stopEverything` stops the app's work when an uninstall starts; `terminate` quits the app.
    // Registers the uninstall window's factory with `windows`, which outlives the controller.
    UninstallController(WindowCoordinator &windows, MakeSystem makeSystem, std::function<void()> stopEverything,
                        std::function<void()> terminate, QObject *parent = nullptr);
    ~UninstallController() override;

    // The menu's uninstall line: makes the uninstaller once, then opens the window or brings it
    // to the front.
    void showUninstallWindow();
    // At quit: after an uninstall, the settings go (once).
    void applicationWillTerminate(bool uninstalled);

    Uninstaller *uninstaller() const { return m_uninstaller.get(); }

private:
    WindowCoordinator &m_windows;
    MakeSystem m_makeSystem;
    std::function<void()> m_stopEverything;
    std::function<void()> m_terminate;
    std::unique_ptr<UninstallSystem> m_system;
    std::unique_ptr<Uninstaller> m_uninstaller;
};

} // namespace kelvandrum
