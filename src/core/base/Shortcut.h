#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kelvandrum {

// The two actions that take a global shortcut. The order is the order of every list shown.
enum class ShortcutAction { takeScreenshot, getText };

namespace ShortcutActions {
inline constexpr ShortcutAction allCases[] = {ShortcutAction::takeScreenshot, ShortcutAction::getText};
QString rawValue(ShortcutAction action);
std::optional<ShortcutAction> fromRawValue(const QString &raw);
} // namespace ShortcutActions

// A global shortcut as stored: a macOS virtual key code (the stored format and the key-name table
// depend on those codes; the X11 adapters translate) and a modifier set.
struct Shortcut {
    // A bit set over a 64-bit raw value; unknown bits are kept as they are.
    struct Modifiers {
        static constexpr std::int64_t control = 1;
        static constexpr std::int64_t option = 2;
        static constexpr std::int64_t shift = 4;
        static constexpr std::int64_t command = 8;

        std::int64_t rawValue = 0;

        bool contains(std::int64_t member) const { return (rawValue & member) == member; }
        Modifiers united(Modifiers other) const { return {rawValue | other.rawValue}; }
        Modifiers intersected(Modifiers other) const { return {rawValue & other.rawValue}; }
        void insert(std::int64_t member) { rawValue |= member; }
        void remove(std::int64_t member) { rawValue &= ~member; }
        friend bool operator==(const Modifiers &, const Modifiers &) = default;
    };

    enum class Validity { valid, needsModifier, notAKey, reserved };

    std::uint16_t keyCode = 0;
    Modifiers modifiers;

    bool isValid() const;
    Validity validity() const;
    // "Ctrl+", "Alt+", "Shift+", "Super+" in the order control, option, shift, command, then the
    // key's name: "Ctrl+Shift+A".
    QString displayText() const;

    // The table's name for a key code, else "Key " and the code in decimal.
    static QString keyName(std::uint16_t keyCode);

    friend bool operator==(const Shortcut &, const Shortcut &) = default;
};

size_t qHash(const Shortcut &shortcut, size_t seed = 0);

} // namespace kelvandrum
