#pragma once

#include <cstdint>
#include <optional>

// The stored shortcuts keep macOS virtual key codes. This is the one translation to the keys of
// this system: macOS code to Linux input (evdev) code, and to the X keycode (evdev code plus 8, as
// X servers on evdev or libinput number their keys). The global shortcuts grab by it, and the
// shortcut recorder reads key presses back through it.
namespace kelvandrum::KeyCodes {

// None for a key this keyboard layer has no counterpart for.
std::optional<std::uint16_t> evdevCode(std::uint16_t macKeyCode);
std::optional<std::uint8_t> xKeycode(std::uint16_t macKeyCode);
// The same table read backwards: the macOS code of an X keycode (as Qt's key events give it in
// `nativeScanCode`); none for a key the table does not hold (the modifier keys among them).
std::optional<std::uint16_t> macKeyCode(std::uint32_t xKeycode);

} // namespace kelvandrum::KeyCodes
