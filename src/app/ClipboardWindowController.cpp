#include "ClipboardWindowController.h"

#include "SavedWindowFrame.h"
#include "WindowCoordinator.h"
#include "clipboard/ClipboardImageView.h"
#include "clipboard/ClipboardText.h"
#include "clipboard/ClipboardWindowState.h"

namespace kelvandrum {

ClipboardWindowController::ClipboardWindowController(QClipboard *clipboard, SettingsStore &settings,
                                                     WindowCoordinator &windows, QObject *parent)
    : QObject(parent)
    , m_windows(windows)
    , m_state(std::make_unique<ClipboardWindowState>(ClipboardWindowState::systemModels(clipboard)))
{
    using Window = WindowCoordinator::Window;
    ClipboardWindowState *state = m_state.get();
    WindowFactory factory;
    // The coordinator asks for a window only while none is open: the state then opens too.
    factory.make = [state, &settings](const WindowRequest &) -> QWidget * {
        if (state->isOpen())
            state->windowClosed();
        const ClipboardWindowState::Step step = state->toggle();
        // The view sizes itself (in points, by the fonts' dpi); a saved frame then takes over.
        auto *view = new ClipboardImageView(step.model);
        SavedWindowFrame::keep(view, settings, ClipboardText::frameName());
        return view;
    };
    windows.setFactory(Window::clipboardImage, std::move(factory));
    connect(&windows, &WindowCoordinator::closed, this, [state](Window window) {
        if (window == Window::clipboardImage)
            state->windowClosed();
    });
}

ClipboardWindowController::~ClipboardWindowController()
{
    stop();
}

bool ClipboardWindowController::isOpen() const
{
    return m_state->isOpen();
}

void ClipboardWindowController::stop()
{
    m_windows.close(WindowCoordinator::Window::clipboardImage);
    m_state->windowClosed();
}

} // namespace kelvandrum
