/*
 * Registers the settings window's factory with the coordinator and closes that window on stop,
 * which the destructor also calls.
 */
#include "SettingsWindowController.h"

#include "WindowCoordinator.h"
#include "settings/SettingsView.h"
#include "settings/SettingsViewModel.h"

#include <QPointer>

namespace kelvandrum {

SettingsWindowController::SettingsWindowController(SettingsStore &settings, KeyStore &aiKeys,
                                                   ShortcutRegistering &shortcuts,
                                                   std::function<void(const QUrl &)> openURL,
                                                   WindowCoordinator &windows, QObject *parent)
    : QObject(parent)
    , m_windows(windows)
{
    using Window = WindowCoordinator::Window;
    // The coordinator is held weakly, so a close requested by the view after the coordinator is
    // gone does nothing.
    QPointer<WindowCoordinator> coordinator(&windows);
    WindowFactory factory;
    // `settings`, `aiKeys` and `shortcuts` are captured by reference, so every window made relies
    // on them still existing.
    factory.make = [&settings, &aiKeys, &shortcuts, openURL, coordinator](const WindowRequest &request) -> QWidget * {
        auto *model = new SettingsViewModel(settings, aiKeys, shortcuts, openURL, request.tab);
        return new SettingsView(model, [coordinator] {
            if (coordinator)
                coordinator->close(Window::settings);
        });
    };
    // Runs when the window is asked for while already open. Only a SettingsView switches to the
    // asked tab; any other widget is left as it is.
    factory.askedAgain = [](QWidget *window, const WindowRequest &request) {
        if (auto *view = qobject_cast<SettingsView *>(window))
            view->model()->setTab(request.tab);
    };
    windows.setFactory(Window::settings, std::move(factory));
}

SettingsWindowController::~SettingsWindowController()
{
    // Calling stop here means the window is closed even when no explicit stop came first.
    stop();
}

void SettingsWindowController::stop()
{
    m_windows.close(WindowCoordinator::Window::settings);
}

} // namespace kelvandrum
