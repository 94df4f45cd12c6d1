#include "settings/ShortcutKeyCatcher.h"

#include "base/KeyCodes.h"

#include <QKeyEvent>

namespace kelvandrum {

namespace {
// The stored code of Escape.
constexpr std::uint16_t escapeKeyCode = 53;
} // namespace

ShortcutKeyCatcher::ShortcutKeyCatcher(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void ShortcutKeyCatcher::setRecording(bool recording)
{
    m_recording = recording;
    if (recording) {
        setFocusPolicy(Qt::StrongFocus);
        if (window() && !hasFocus())
            setFocus(Qt::OtherFocusReason);
    } else {
        setFocusPolicy(Qt::NoFocus);
        if (hasFocus())
            clearFocus();
    }
}

Shortcut::Modifiers ShortcutKeyCatcher::modifiers(Qt::KeyboardModifiers flags)
{
    // Qt calls Super "Meta" on X11. Caps Lock and the keypad flag are left out.
    Shortcut::Modifiers result;
    if (flags & Qt::ControlModifier)
        result.insert(Shortcut::Modifiers::control);
    if (flags & Qt::AltModifier)
        result.insert(Shortcut::Modifiers::option);
    if (flags & Qt::ShiftModifier)
        result.insert(Shortcut::Modifiers::shift);
    if (flags & Qt::MetaModifier)
        result.insert(Shortcut::Modifiers::command);
    return result;
}

bool ShortcutKeyCatcher::handle(const QKeyEvent &event, bool recording, const OnKey &onKey,
                                const std::function<void()> &onEscape)
{
    if (!recording || event.type() != QEvent::KeyPress)
        return false;
    const std::optional<std::uint16_t> code = KeyCodes::macKeyCode(event.nativeScanCode());
    if (code == escapeKeyCode) {
        onEscape();
        return true;
    }
    // A modifier key alone has no entry in the table; so has a key no shortcut can name.
    if (code)
        onKey(*code, modifiers(event.modifiers()));
    return true;
}

bool ShortcutKeyCatcher::event(QEvent *event)
{
    if (m_recording) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Accepting it tells Qt that the focus widget wants the press itself: no shortcut of
            // the window, no menu key and no default button fires.
            event->accept();
            return true;
        case QEvent::KeyPress: {
            // Before QWidget::event, which would turn Tab into a focus move. The callbacks may end
            // the recording and so change this object's state; the rule reads copies.
            const OnKey onKey = m_onKey;
            const std::function<void()> onEscape = m_onEscape;
            handle(static_cast<const QKeyEvent &>(*event), true, onKey, onEscape);
            event->accept();
            return true;
        }
        case QEvent::KeyRelease:
            event->accept();
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

} // namespace kelvandrum
