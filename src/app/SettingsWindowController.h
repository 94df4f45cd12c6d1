#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

namespace kelvandrum {

class KeyStore;
class SettingsStore;
class ShortcutRegistering;
class WindowCoordinator;

// The settings window: registers its factory (a view over a fresh model for every opening, on the
// asked tab; asked again, the open window switches its tab). `stop` closes the window while the
// global shortcuts still exist, so a quit during a recording resumes them before they go. Main
// thread.
class SettingsWindowController final : public QObject
{
    Q_OBJECT
public:
    // Everything given must outlive the controller; `shortcuts` is the registrar the model pauses.
    SettingsWindowController(SettingsStore &settings, KeyStore &aiKeys, ShortcutRegistering &shortcuts,
                             std::function<void(const QUrl &)> openURL, WindowCoordinator &windows,
                             QObject *parent = nullptr);
    ~SettingsWindowController() override;

    void stop();

private:
    WindowCoordinator &m_windows;
};

} // namespace kelvandrum
