#pragma once

#include "base/Shortcut.h"

#include <QWidget>

#include <cstdint>
#include <functional>

class QKeyEvent;

namespace kelvandrum {

// Catches the key presses that become a global shortcut while a settings box records one. An
// invisible widget behind the box: while recording it holds the keyboard focus and takes every key
// press, Tab, Return, Escape and the presses that would fire a shortcut of the window or its menus
// included, so nothing else acts on them. It judges nothing: each press goes to `onKey` as the
// stored (macOS) key code and modifiers, Escape to `onEscape` alone. Presses of a modifier key alone
// and keys the key table does not hold report nothing. Idle, it refuses the focus and every key
// passes. Main thread.
class ShortcutKeyCatcher final : public QWidget
{
    Q_OBJECT
public:
    using OnKey = std::function<void(std::uint16_t keyCode, Shortcut::Modifiers modifiers)>;

    explicit ShortcutKeyCatcher(QWidget *parent = nullptr);

    bool isRecording() const { return m_recording; }
    // Recording takes the focus (when the catcher is in a window); leaving it gives the focus up,
    // only if the catcher still has it.
    void setRecording(bool recording);
    void setOnKey(OnKey onKey) { m_onKey = std::move(onKey); }
    void setOnEscape(std::function<void()> onEscape) { m_onEscape = std::move(onEscape); }

    // The key rule: whether the event was consumed. X keycodes go through the global shortcuts'
    // one key table.
    static bool handle(const QKeyEvent &event, bool recording, const OnKey &onKey,
                       const std::function<void()> &onEscape);
    static Shortcut::Modifiers modifiers(Qt::KeyboardModifiers flags);

protected:
    bool event(QEvent *event) override;

private:
    bool m_recording = false;
    OnKey m_onKey = [](std::uint16_t, Shortcut::Modifiers) {};
    std::function<void()> m_onEscape = [] {};
};

} // namespace kelvandrum
