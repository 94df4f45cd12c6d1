#pragma once

#include <QObject>

#include <memory>

class QClipboard;

namespace kelvandrum {

class ClipboardPort;
class ClipboardWindowState;
class SettingsStore;
class WindowCoordinator;

// The clipboard image window: keeps its open-or-closed state (and so its model) for the whole run,
// registers its factory and stops the model's polling when the window closes. The window's frame is
// kept in the settings under its frame name. Main thread.
class ClipboardWindowController final : public QObject
{
    Q_OBJECT
public:
    // `clipboard` is the application's, read by the window; its Copy goes through `writer`. `writer`,
    // `settings` and `windows` must outlive the controller.
    ClipboardWindowController(QClipboard *clipboard, ClipboardPort &writer, SettingsStore &settings,
                              WindowCoordinator &windows,
                              QObject *parent = nullptr);
    ~ClipboardWindowController() override;

    bool isOpen() const;
    void stop();

private:
    WindowCoordinator &m_windows;
    std::unique_ptr<ClipboardWindowState> m_state;
};

} // namespace kelvandrum
