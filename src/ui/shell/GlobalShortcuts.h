#pragma once

#include "base/ShortcutRegistering.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvandrum {

// Makes the two optional shortcuts work whatever window is in front, through passive key grabs on
// the X root window over a connection of its own. A grab is checked at once, so a key combination
// that another client holds is refused on the spot; each shortcut is grabbed with and without Caps
// Lock and Num Lock so the lock keys never stop it. Lives on the main thread: presses are read from
// the connection's socket by the main event loop and reported there, once per press (key repeat
// while a key is held is not a new press).
class GlobalShortcuts final : public QObject, public ShortcutRegistering
{
    Q_OBJECT
public:
    using OnPress = std::function<void(ShortcutAction)>;

    // `display` is the X display name; empty means the DISPLAY of the environment. Without a
    // display the object still works as a registry, but every shortcut is refused.
    explicit GlobalShortcuts(OnPress onPress, QString display = {}, QObject *parent = nullptr);
    ~GlobalShortcuts() override;

    QList<ShortcutAction> apply(const ShortcutMap &wanted) override;
    void pause() override;
    void resume() override;
    QList<ShortcutAction> refused() const override;

    // The stored shortcuts keep macOS virtual key codes. This is the one translation: macOS code to
    // Linux input (evdev) code; none for a key this keyboard layer has no counterpart for.
    static std::optional<std::uint16_t> evdevCode(std::uint16_t macKeyCode);
    // The X keycode of a macOS virtual key code: the evdev code plus 8, as X servers on evdev or
    // libinput number their keys.
    static std::optional<std::uint8_t> xKeycode(std::uint16_t macKeyCode);
    // The same table read backwards: the macOS code of an X keycode (as Qt's key events give it in
    // `nativeScanCode`); none for a key the table does not hold (the modifier keys among them).
    static std::optional<std::uint16_t> macKeyCode(std::uint32_t xKeycode);

private:
    struct Impl;

    void registerWanted();
    void unregisterAll();
    void readEvents();

    OnPress m_onPress;
    ShortcutMap m_wanted;
    QList<ShortcutAction> m_refused;
    std::unique_ptr<Impl> d;
};

} // namespace kelvandrum
