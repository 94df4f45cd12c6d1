#pragma once

#include "base/OutputPorts.h"
#include "base/SettingsStore.h"
#include "base/Shortcut.h"
#include "base/ShortcutRegistering.h"
#include "shell/StatusIcon.h"

#include <QKeyCombination>
#include <QList>
#include <QString>

#include <optional>

// The tray menu without any interface code: what each line does, the lines themselves and the
// builder of the lines from the application's state at the moment of a click. Pure functions, safe
// on any thread.
namespace kelvandrum {

enum class MenuAction {
    takeScreenshot,
    getText,
    openReceivedFolder,
    toggleClipboardWindow,
    showHistory,
    pair,
    openSettings,
    toggleLoginItem,
    uninstall,
    checkForUpdates,
    showUpdate,
    quit,
};

// One line of the menu: an information line that cannot be chosen (`status`), a line that can
// (`item`), or a separator (`divider`). Members that do not belong to a kind keep their defaults.
struct MenuLine {
    enum class Kind { status, item, divider };

    Kind kind = Kind::divider;
    QString text;                       // the title of a status line or an item
    bool okDot = false;                 // status: its first character is drawn in the ok colour
    MenuAction action = MenuAction::quit;
    bool checked = false;
    std::optional<Shortcut> shortcut;

    static MenuLine status(QString title, bool okDot);
    static MenuLine item(MenuAction action, QString title, bool checked = false,
                         std::optional<Shortcut> shortcut = std::nullopt);
    static MenuLine divider();

    bool isClickable() const { return kind == Kind::item; }
    std::optional<QString> title() const;

    friend bool operator==(const MenuLine &, const MenuLine &) = default;
};

// The state of the update line.
struct MenuUpdate {
    enum class Kind { available, none, check };

    Kind kind = Kind::none;
    QString version;                    // only for `available`

    static MenuUpdate available(QString version) { return {Kind::available, std::move(version)}; }
    static MenuUpdate none() { return {Kind::none, {}}; }
    static MenuUpdate check() { return {Kind::check, {}}; }

    // none when this copy cannot update itself, check when no update is known, else available.
    static MenuUpdate line(bool canUpdate, const std::optional<QString> &knownVersion);

    friend bool operator==(const MenuUpdate &, const MenuUpdate &) = default;
};

// What the menu shows at the moment of a click.
struct MenuState {
    std::optional<PairedMac> paired{};
    bool found = false; // the paired computer is seen on the network
    bool loginItemOn = false;
    bool clipboardWindowOpen = false;
    ShortcutMap shortcuts{}; // the saved shortcut of each action that has one
    std::optional<QString> version{};
    bool canUninstall = false;
    bool uninstalled = false;
    MenuUpdate update = MenuUpdate::none();
    bool waitingForKey = false; // the receiver cannot read the pairing key yet (keyring locked or absent)
};

namespace MenuModel {

QString takeScreenshot();
QString getText();
QString openReceivedFolder();
QString showClipboardImage();
QString screenshotHistory();
QString pairWithAComputer();
QString settings();
QString startAtLogin();
QString quit();
QString uninstall();
QString notPairedYet();
QString waitingForTheKeyring();
QString checkForUpdates();
QString updateTo(const QString &version);

QString versionLine(const QString &version);
// While the pairing key cannot be read, the line says so instead of whether the computer is found:
// nothing can be received then.
MenuLine statusLine(const std::optional<PairedMac> &paired, bool found, bool waitingForKey = false);
IconState iconState(FlowIcon flow, bool paired);

// The whole menu for the application's state at this moment; after an uninstall only the quit line.
QList<MenuLine> lines(const MenuState &state);

} // namespace MenuModel

// How a saved global shortcut is shown next to its menu line.
namespace MenuKeyEquivalent {

// The key and modifiers of a shortcut as Qt names them (command is Super, Qt's Meta), or none when
// its key has no name or no usable key.
std::optional<QKeyCombination> forShortcut(const Shortcut &shortcut);

// As Linux desktops show shortcuts: "Ctrl+", "Alt+", "Shift+", "Super+" in that order, then the
// key's name ("Ctrl+Shift+A", "Alt+F5").
QString text(QKeyCombination combination);

} // namespace MenuKeyEquivalent

} // namespace kelvandrum
