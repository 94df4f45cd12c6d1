#include "base/Shortcut.h"

#include <QHash>
#include <QHashFunctions>

#include <utility>

namespace kelvandrum {

namespace ShortcutActions {

QString rawValue(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::takeScreenshot: return QStringLiteral("takeScreenshot");
    case ShortcutAction::getText: return QStringLiteral("getText");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ShortcutAction> fromRawValue(const QString &raw)
{
    for (const ShortcutAction action : allCases)
        if (rawValue(action) == raw)
            return action;
    return std::nullopt;
}

} // namespace ShortcutActions

namespace {

// control, option and command; shift alone cannot make a shortcut usable.
constexpr std::int64_t usableModifiers = Shortcut::Modifiers::control | Shortcut::Modifiers::option
    | Shortcut::Modifiers::command;

// Names of the macOS virtual key codes that can be shown; built once, read-only afterwards. A
// function-local static is initialised exactly once even when several threads ask first.
const QHash<std::uint16_t, QString> &keyNames()
{
    static const QHash<std::uint16_t, QString> table = [] {
        const std::pair<std::uint16_t, const char16_t *> entries[] = {
            {0, u"A"}, {11, u"B"}, {8, u"C"}, {2, u"D"}, {14, u"E"}, {3, u"F"}, {5, u"G"}, {4, u"H"}, {34, u"I"},
            {38, u"J"}, {40, u"K"}, {37, u"L"}, {46, u"M"}, {45, u"N"}, {31, u"O"}, {35, u"P"}, {12, u"Q"},
            {15, u"R"}, {1, u"S"}, {17, u"T"}, {32, u"U"}, {9, u"V"}, {13, u"W"}, {7, u"X"}, {16, u"Y"},
            {6, u"Z"},
            {29, u"0"}, {18, u"1"}, {19, u"2"}, {20, u"3"}, {21, u"4"}, {23, u"5"}, {22, u"6"}, {26, u"7"},
            {28, u"8"}, {25, u"9"},
            {50, u"`"}, {27, u"-"}, {24, u"="}, {33, u"["}, {30, u"]"}, {42, u"\\"}, {41, u";"}, {39, u"'"},
            {43, u","}, {47, u"."}, {44, u"/"},
            {49, u"Space"},
            // Named as Linux desktops (and Qt's own key texts) name them, in place of the arrow and
            // return signs of the other platform; the menu and the settings boxes show the same.
            {36, u"Return"}, {48, u"Tab"}, {51, u"Backspace"}, {117, u"Del"},
            {123, u"Left"}, {124, u"Right"}, {125, u"Down"}, {126, u"Up"},
            {115, u"Home"}, {119, u"End"}, {116, u"PgUp"}, {121, u"PgDown"},
            {122, u"F1"}, {120, u"F2"}, {99, u"F3"}, {118, u"F4"}, {96, u"F5"}, {97, u"F6"}, {98, u"F7"},
            {100, u"F8"}, {101, u"F9"}, {109, u"F10"}, {103, u"F11"}, {111, u"F12"}, {105, u"F13"},
            {107, u"F14"}, {113, u"F15"}, {106, u"F16"}, {64, u"F17"}, {79, u"F18"}, {80, u"F19"}, {90, u"F20"},
        };
        QHash<std::uint16_t, QString> names;
        names.reserve(std::size(entries));
        for (const auto &[code, name] : entries)
            names.insert(code, QString::fromUtf16(name));
        return names;
    }();
    return table;
}

} // namespace

Shortcut::Validity Shortcut::validity() const
{
    // The key test comes first: a modifier key or Escape is never usable, whatever is held with it.
    if (keyCode >= 54 && keyCode <= 63)
        return Validity::notAKey;
    if (keyCode == 53)
        return Validity::reserved;
    if ((modifiers.rawValue & usableModifiers) == 0)
        return Validity::needsModifier;
    return Validity::valid;
}

bool Shortcut::isValid() const
{
    return validity() == Validity::valid;
}

QString Shortcut::displayText() const
{
    // As Linux desktops show shortcuts: "Ctrl+Alt+Shift+Super+A"; option is Alt and command is Super.
    QString text;
    if (modifiers.contains(Modifiers::control))
        text += QStringLiteral("Ctrl+");
    if (modifiers.contains(Modifiers::option))
        text += QStringLiteral("Alt+");
    if (modifiers.contains(Modifiers::shift))
        text += QStringLiteral("Shift+");
    if (modifiers.contains(Modifiers::command))
        text += QStringLiteral("Super+");
    return text + keyName(keyCode);
}

QString Shortcut::keyName(std::uint16_t keyCode)
{
    const auto &names = keyNames();
    const auto found = names.constFind(keyCode);
    if (found != names.cend())
        return *found;
    return QStringLiteral("Key ") + QString::number(keyCode);
}

size_t qHash(const Shortcut &shortcut, size_t seed)
{
    return qHashMulti(seed, shortcut.keyCode, shortcut.modifiers.rawValue);
}

} // namespace kelvandrum
