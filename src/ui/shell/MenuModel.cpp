/*
 * Builds the tray menu as plain data: MenuLine values for status lines, items and dividers, the
 * fixed titles, the paired computer's status line and the icon look. lines() turns a MenuState
 * into the ordered list of lines, with the saved shortcuts attached to the two capture items.
 * MenuKeyEquivalent maps a stored Shortcut to a Qt key combination through its key name and writes
 * the text shown for that combination.
 */
#include "shell/MenuModel.h"

#include "base/AppInfo.h"

#include <QKeySequence>

namespace kelvandrum {

namespace {

QString appName()
{
    return QString::fromLatin1(AppInfo::appName);
}

// Appends one fixed character after the given title.
QString withEllipsis(QString text)
{
    return text + QChar(0x2026);
}

} // namespace

MenuLine MenuLine::status(QString title, bool okDot)
{
    MenuLine line;
    line.kind = Kind::status;
    line.text = std::move(title);
    line.okDot = okDot;
    return line;
}

MenuLine MenuLine::item(MenuAction action, QString title, bool checked, std::optional<Shortcut> shortcut)
{
    MenuLine line;
    line.kind = Kind::item;
    line.text = std::move(title);
    line.action = action;
    line.checked = checked;
    line.shortcut = shortcut;
    return line;
}

MenuLine MenuLine::divider()
{
    // No field is set: text, action and shortcut keep their defaults.
    return {};
}

// Status lines and items both give their text; only dividers give none.
std::optional<QString> MenuLine::title() const
{
    if (kind == Kind::divider)
        return std::nullopt;
    return text;
}

// Example: canUpdate false gives none whatever the version; true with no known version gives
// check; true with version v gives available(v).
MenuUpdate MenuUpdate::line(bool canUpdate, const std::optional<QString> &knownVersion)
{
    if (!canUpdate)
        return none();
    if (!knownVersion)
        return check();
    return available(*knownVersion);
}

namespace MenuModel {

QString takeScreenshot() { return QStringLiteral("Take screenshot"); }
QString getText() { return QStringLiteral("Get text"); }
QString openReceivedFolder() { return QStringLiteral("Open received folder"); }
QString showClipboardImage() { return QStringLiteral("Show clipboard image"); }
QString screenshotHistory() { return withEllipsis(QStringLiteral("Screenshot history")); }
QString pairWithAComputer() { return withEllipsis(QStringLiteral("Pair with a computer")); }
QString settings() { return withEllipsis(QStringLiteral("Settings")); }
QString startAtLogin() { return QStringLiteral("Start at login"); }
// Quit and Uninstall carry the app's name from AppInfo.
QString quit() { return QStringLiteral("Quit ") + appName(); }
QString uninstall() { return withEllipsis(QStringLiteral("Uninstall ") + appName()); }
QString notPairedYet() { return QStringLiteral("Not paired yet"); }
QString waitingForTheKeyring() { return QStringLiteral("waiting for the keyring"); }
QString checkForUpdates() { return withEllipsis(QStringLiteral("Check for updates")); }
QString updateTo(const QString &version) { return withEllipsis(QStringLiteral("Update to ") + version); }

QString versionLine(const QString &version)
{
    return QStringLiteral("Version ") + version;
}

// Tests run in order: not paired, then waiting for the keyring, then found. A computer that is
// found while the key is still awaited shows as waiting, and only the found case sets okDot.
MenuLine statusLine(const std::optional<PairedMac> &paired, bool found, bool waitingForKey)
{
    if (!paired)
        return MenuLine::status(notPairedYet(), false);
    const QString dash = QStringLiteral(" \u2014 ");
    if (waitingForKey)
        return MenuLine::status(QStringLiteral("\u25CB ") + paired->name + dash + waitingForTheKeyring(), false);
    if (found)
        return MenuLine::status(QStringLiteral("\u25CF ") + paired->name + dash + QStringLiteral("ready"), true);
    return MenuLine::status(QStringLiteral("\u25CB ") + paired->name + dash + QStringLiteral("not found"), false);
}

IconState iconState(FlowIcon flow, bool paired)
{
    switch (flow) {
    case FlowIcon::sending: return IconState::sending;
    case FlowIcon::sent: return IconState::sent;
    case FlowIcon::failed: return IconState::failed;
    case FlowIcon::idle: break;
    }
    // Only idle depends on the pairing.
    return paired ? IconState::idle : IconState::unpaired;
}

QList<MenuLine> lines(const MenuState &state)
{
    // After uninstalling, the menu shrinks to the quit item alone.
    if (state.uninstalled)
        return {MenuLine::item(MenuAction::quit, quit())};

    // An action with no saved shortcut gives an item with no shortcut shown.
    const auto saved = [&state](ShortcutAction action) -> std::optional<Shortcut> {
        const auto found = state.shortcuts.constFind(action);
        if (found == state.shortcuts.cend())
            return std::nullopt;
        return *found;
    };

    // Fixed groups in order: status, the two captures, folder, clipboard and history, then
    // pairing, settings and login, each group ended by a divider.
    QList<MenuLine> result{
        statusLine(state.paired, state.found, state.waitingForKey),
        MenuLine::divider(),
        MenuLine::item(MenuAction::takeScreenshot, takeScreenshot(), false, saved(ShortcutAction::takeScreenshot)),
        MenuLine::item(MenuAction::getText, getText(), false, saved(ShortcutAction::getText)),
        MenuLine::divider(),
        MenuLine::item(MenuAction::openReceivedFolder, openReceivedFolder()),
        MenuLine::item(MenuAction::toggleClipboardWindow, showClipboardImage(), state.clipboardWindowOpen),
        MenuLine::item(MenuAction::showHistory, screenshotHistory()),
        MenuLine::divider(),
        MenuLine::item(MenuAction::pair, pairWithAComputer()),
        MenuLine::item(MenuAction::openSettings, settings()),
        MenuLine::item(MenuAction::toggleLoginItem, startAtLogin(), state.loginItemOn),
        MenuLine::divider(),
    };
    // The update line goes after the last fixed divider, before Uninstall and Quit.
    switch (state.update.kind) {
    case MenuUpdate::Kind::none: break;
    case MenuUpdate::Kind::check: result.append(MenuLine::item(MenuAction::checkForUpdates, checkForUpdates())); break;
    case MenuUpdate::Kind::available:
        result.append(MenuLine::item(MenuAction::showUpdate, updateTo(state.update.version)));
        break;
    }
    if (state.canUninstall)
        result.append(MenuLine::item(MenuAction::uninstall, uninstall()));
    result.append(MenuLine::item(MenuAction::quit, quit()));
    // An absent or empty version adds neither the divider nor the version line, so Quit ends the
    // menu.
    if (state.version && !state.version->isEmpty()) {
        result.append(MenuLine::divider());
        result.append(MenuLine::status(versionLine(*state.version), false));
    }
    return result;
}

} // namespace MenuModel

namespace MenuKeyEquivalent {

namespace {

std::optional<Qt::Key> keyFor(const QString &name)
{
    // Names beginning with "Key " are refused, so such a shortcut gets no key equivalent.
    if (name.startsWith(QStringLiteral("Key ")))
        return std::nullopt;
    static const QHash<QString, Qt::Key> named = {
        {QStringLiteral("Space"), Qt::Key_Space},
        {QStringLiteral("Return"), Qt::Key_Return},
        {QStringLiteral("Tab"), Qt::Key_Tab},
        {QStringLiteral("Backspace"), Qt::Key_Backspace},
        {QStringLiteral("Del"), Qt::Key_Delete},
        {QStringLiteral("Up"), Qt::Key_Up},
        {QStringLiteral("Down"), Qt::Key_Down},
        {QStringLiteral("Left"), Qt::Key_Left},
        {QStringLiteral("Right"), Qt::Key_Right},
        {QStringLiteral("Home"), Qt::Key_Home},
        {QStringLiteral("End"), Qt::Key_End},
        {QStringLiteral("PgUp"), Qt::Key_PageUp},
        {QStringLiteral("PgDown"), Qt::Key_PageDown},
    };
    if (const auto found = named.constFind(name); found != named.cend())
        return *found;
    // Example: "F7" gives Key_F1 + 6, which is Key_F7. "F0", "F21" and "Fx" fall through and then
    // fail the single-sign test by length, while "F" alone becomes the letter key.
    if (name.size() >= 2 && name.size() <= 3 && name.startsWith(QLatin1Char('F'))) {
        bool isNumber = false;
        const int number = name.mid(1).toInt(&isNumber);
        if (isNumber && number >= 1 && number <= 20)
            return Qt::Key(Qt::Key_F1 + number - 1);
    }
    // Qt names a printable key by its upper-case character; the names here are single ASCII signs.
    if (name.size() == 1 && name.at(0).unicode() > 0x20 && name.at(0).unicode() < 0x7F)
        return Qt::Key(name.at(0).toUpper().unicode());
    return std::nullopt;
}

} // namespace

// None when the key name has no Qt key; the modifiers then do not matter.
std::optional<QKeyCombination> forShortcut(const Shortcut &shortcut)
{
    const auto key = keyFor(Shortcut::keyName(shortcut.keyCode));
    if (!key)
        return std::nullopt;
    // The same mapping as ShortcutKeyCatcher::modifiers, run backwards: control, option, shift and
    // command become Ctrl, Alt, Shift and Meta.
    Qt::KeyboardModifiers modifiers;
    if (shortcut.modifiers.contains(Shortcut::Modifiers::control))
        modifiers |= Qt::ControlModifier;
    if (shortcut.modifiers.contains(Shortcut::Modifiers::option))
        modifiers |= Qt::AltModifier;
    if (shortcut.modifiers.contains(Shortcut::Modifiers::shift))
        modifiers |= Qt::ShiftModifier;
    if (shortcut.modifiers.contains(Shortcut::Modifiers::command))
        modifiers |= Qt::MetaModifier;
    return QKeyCombination(modifiers, *key);
}

QString text(QKeyCombination combination)
{
    // Qt's own text puts Meta first and calls it "Meta"; desktops here say Super, last.
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    QString result;
    if (modifiers & Qt::ControlModifier)
        result += QStringLiteral("Ctrl+");
    if (modifiers & Qt::AltModifier)
        result += QStringLiteral("Alt+");
    if (modifiers & Qt::ShiftModifier)
        result += QStringLiteral("Shift+");
    if (modifiers & Qt::MetaModifier)
        result += QStringLiteral("Super+");
    // QKeySequence gets the key alone, with no modifiers, so it adds no modifier names of its own.
    // Example: Ctrl plus Meta with S gives "Ctrl+Super+S".
    return result + QKeySequence(combination.key()).toString(QKeySequence::NativeText);
}

} // namespace MenuKeyEquivalent

} // namespace kelvandrum
