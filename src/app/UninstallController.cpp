/*
 * Registers the uninstall window's factory with the coordinator at construction and clears it at
 * destruction. The window's two actions reach back through a guarded pointer, so a window
 * outliving the controller gets an empty report and no quit. The system side and its uninstaller
 * are made on the first showUninstallWindow call and kept, and applicationWillTerminate calls the
 * uninstaller's finish only after an uninstall.
 */
#include "UninstallController.h"

#include "uninstall/UninstallSystem.h"
#include "uninstall/UninstallView.h"
#include "uninstall/Uninstaller.h"

#include <QPointer>

namespace kelvandrum {

UninstallController::UninstallController(WindowCoordinator &windows, MakeSystem makeSystem,
                                         std::function<void()> stopEverything, std::function<void()> terminate,
                                         QObject *parent)
    : QObject(parent)
    , m_windows(windows)
    , m_makeSystem(std::move(makeSystem))
    , m_stopEverything(std::move(stopEverything))
    , m_terminate(std::move(terminate))
{
    QPointer<UninstallController> self(this);
    WindowFactory factory;
    factory.make = [self](const WindowRequest &) -> QWidget * {
        return UninstallView::create(
            [self](bool alsoScreenshots) {
                // Before an uninstaller exists, or once the controller is gone, the run yields a
                // default report.
                return self && self->m_uninstaller ? self->m_uninstaller->run(alsoScreenshots) : UninstallReport{};
            },
            [self] {
                if (self && self->m_terminate)
                    self->m_terminate();
            });
    };
    m_windows.setFactory(WindowCoordinator::Window::uninstall, std::move(factory));
}

UninstallController::~UninstallController()
{
    // An empty factory has no make, so asking for the uninstall window afterwards does nothing.
    m_windows.setFactory(WindowCoordinator::Window::uninstall, WindowFactory{});
}

void UninstallController::showUninstallWindow()
{
    if (!m_uninstaller && m_makeSystem) {
        QPointer<UninstallController> self(this);
        m_system = m_makeSystem([self] {
            if (self && self->m_stopEverything)
                self->m_stopEverything();
        });
        // When makeSystem yields null, m_uninstaller stays empty, and the next call tries again.
        if (m_system)
            m_uninstaller = std::make_unique<Uninstaller>(*m_system);
    }
    m_windows.show(WindowCoordinator::Window::uninstall);
}

void UninstallController::applicationWillTerminate(bool uninstalled)
{
    if (uninstalled && m_uninstaller)
        m_uninstaller->finish();
}

} // namespace kelvandrum
