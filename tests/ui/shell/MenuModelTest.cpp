/*
 * Tests the menu model: the list of lines for each state, the actions those lines carry, the
 * update line, the icon state, and how a shortcut turns into a Qt key combination and its text.
 * `describe` turns each line into one string, so a whole menu can be compared as a list. `middle`
 * and `joined` build the expected lists from the block of lines that every ordinary menu shares.
 */
#include "shell/MenuModel.h"

#include "RowName.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvandrum;

namespace {

// A single ellipsis character, appended to the titles of some items in the expected lists.
const QString ellipsis(QChar(0x2026));
// A paired computer: an ID and the name shown in the status line.
const PairedMac studio{QStringLiteral("A1B2"), QStringLiteral("Anna's Studio")};

// A line as a test reads it: kind, title, action, checked, shortcut text.
QString describe(const MenuLine &line)
{
    // Every line kind has its own return; the final empty return is reached only by a value
    // outside the enum.
    switch (line.kind) {
    case MenuLine::Kind::divider: return QStringLiteral("---");
    case MenuLine::Kind::status:
        // " [dot]" appears only on status lines whose `okDot` is set.
        return QStringLiteral("status ") + line.text + (line.okDot ? QStringLiteral(" [dot]") : QString());
    case MenuLine::Kind::item: {
        QString text = QStringLiteral("item ") + line.text;
        if (line.checked)
            text += QStringLiteral(" [checked]");
        if (line.shortcut)
            text += QStringLiteral(" [key %1, modifiers %2]")
                        .arg(line.shortcut->keyCode)
                        .arg(line.shortcut->modifiers.rawValue);
        return text;
    }
    }
    return {};
}

QStringList describe(const QList<MenuLine> &lines)
{
    QStringList out;
    for (const MenuLine &line : lines)
        out.append(describe(line));
    return out;
}

using State = MenuState;

struct LinesCase {
    const char *name;
    State state;
    QStringList expected;
};

class MenuLinesTest : public ::testing::TestWithParam<LinesCase>
{
};

TEST_P(MenuLinesTest, ListsTheLinesOfThatState)
{
    const State &s = GetParam().state;
    const QList<MenuLine> lines = MenuModel::lines(s);
    EXPECT_EQ(describe(lines), GetParam().expected);
    for (const MenuLine &line : lines) {
        // A line can be clicked exactly when it is an item; every line except a divider has a
        // title.
        EXPECT_EQ(line.isClickable(), line.kind == MenuLine::Kind::item);
        EXPECT_EQ(line.title().has_value(), line.kind != MenuLine::Kind::divider);
    }
}

// The middle of every ordinary menu, after the status line and its divider.
QStringList middle(const QString &screenshotShortcut = {}, bool clipboardChecked = false, bool loginChecked = false)
{
    // The screenshot shortcut text and the two checkmarks are the only parts that vary between
    // states.
    return {
        QStringLiteral("item Take screenshot") + screenshotShortcut,
        QStringLiteral("item Get text"),
        QStringLiteral("---"),
        QStringLiteral("item Open received folder"),
        QStringLiteral("item Show clipboard image") + (clipboardChecked ? QStringLiteral(" [checked]") : QString()),
        QStringLiteral("item Screenshot history") + ellipsis,
        QStringLiteral("---"),
        QStringLiteral("item Pair with a computer") + ellipsis,
        QStringLiteral("item Settings") + ellipsis,
        QStringLiteral("item Start at login") + (loginChecked ? QStringLiteral(" [checked]") : QString()),
        QStringLiteral("---"),
    };
}

QStringList joined(std::initializer_list<QStringList> parts)
{
    QStringList out;
    for (const QStringList &part : parts)
        out += part;
    return out;
}

// Key code 0 with control and option; the test suite below expects this to show as Ctrl+Alt+A.
const Shortcut controlOptionA{0, {Shortcut::Modifiers::control | Shortcut::Modifiers::option}};

INSTANTIATE_TEST_SUITE_P(
    States, MenuLinesTest,
    ::testing::Values(
        LinesCase{"uninstalledOffersOnlyQuit",
                  {studio, true, true, true, {}, QStringLiteral("1.4"), true, true, MenuUpdate::check()},
                  {QStringLiteral("item Quit Kelvandrum")}},
        LinesCase{"notPairedOutsideTheInstalledCopy",
                  {},
                  joined({{QStringLiteral("status Not paired yet"), QStringLiteral("---")}, middle(),
                          {QStringLiteral("item Quit Kelvandrum")}})},
        LinesCase{"pairedAndFoundWithEverything",
                  {studio, true, true, true, {{ShortcutAction::takeScreenshot, controlOptionA}}, QStringLiteral("1.4"),
                   true, false, MenuUpdate::available(QStringLiteral("2.3"))},
                  joined({{QStringLiteral("status \u25CF Anna's Studio \u2014 ready [dot]"), QStringLiteral("---")},
                          middle(QStringLiteral(" [key 0, modifiers 3]"), true, true),
                          {QStringLiteral("item Update to 2.3") + ellipsis,
                           QStringLiteral("item Uninstall Kelvandrum") + ellipsis, QStringLiteral("item Quit Kelvandrum"),
                           QStringLiteral("---"), QStringLiteral("status Version 1.4")}})},
        LinesCase{"pairedNotFoundCanCheckEmptyVersion",
                  {studio, false, false, false, {}, QString(), true, false, MenuUpdate::check()},
                  joined({{QStringLiteral("status \u25CB Anna's Studio \u2014 not found"), QStringLiteral("---")},
                          middle(),
                          {QStringLiteral("item Check for updates") + ellipsis,
                           QStringLiteral("item Uninstall Kelvandrum") + ellipsis,
                           QStringLiteral("item Quit Kelvandrum")}})},
        // Found or not, nothing is received while the key cannot be read.
        LinesCase{"pairedFoundWaitingForTheKeyring",
                  {studio, true, false, false, {}, QString(), false, false, MenuUpdate::none(), true},
                  joined({{QStringLiteral("status \u25CB Anna's Studio \u2014 waiting for the keyring"),
                           QStringLiteral("---")},
                          middle(), {QStringLiteral("item Quit Kelvandrum")}})},
        LinesCase{"unpairedWaitingForTheKeyringIsNotPaired",
                  {std::nullopt, false, false, false, {}, QString(), false, false, MenuUpdate::none(), true},
                  joined({{QStringLiteral("status Not paired yet"), QStringLiteral("---")}, middle(),
                          {QStringLiteral("item Quit Kelvandrum")}})}),
    RowName());

TEST(MenuModelTest, ItemsCarryTheirActionsInOrder)
{
    // The update is "check", so `checkForUpdates` appears in the list and `showUpdate` does not.
    // `takeScreenshot` comes first and `quit` last.
    const QList<MenuLine> lines = MenuModel::lines(MenuState{.paired = studio,
                                                             .found = true,
                                                             .version = QStringLiteral("1.0"),
                                                             .canUninstall = true,
                                                             .update = MenuUpdate::check()});
    QList<MenuAction> actions;
    for (const MenuLine &line : lines)
        if (line.isClickable())
            actions.append(line.action);
    const QList<MenuAction> expected{MenuAction::takeScreenshot, MenuAction::getText, MenuAction::openReceivedFolder,
                                     MenuAction::toggleClipboardWindow, MenuAction::showHistory, MenuAction::pair,
                                     MenuAction::openSettings, MenuAction::toggleLoginItem,
                                     MenuAction::checkForUpdates, MenuAction::uninstall, MenuAction::quit};
    EXPECT_EQ(actions, expected);

    const QList<MenuLine> offered =
        MenuModel::lines(MenuState{.update = MenuUpdate::available(QStringLiteral("2.3"))});
    EXPECT_TRUE(std::any_of(offered.cbegin(), offered.cend(), [](const MenuLine &line) {
        return line.isClickable() && line.action == MenuAction::showUpdate;
    }));
}

TEST(MenuModelTest, UpdateLineFollowsWhetherThisCopyCanUpdate)
{
    // The first argument, whether this copy can update, comes first: false gives `none` even with
    // a version known. When it is true, a missing version gives `check` and a present one gives
    // `available`.
    EXPECT_EQ(MenuUpdate::line(false, QStringLiteral("2.3")), MenuUpdate::none());
    EXPECT_EQ(MenuUpdate::line(true, std::nullopt), MenuUpdate::check());
    EXPECT_EQ(MenuUpdate::line(true, QStringLiteral("2.3")), MenuUpdate::available(QStringLiteral("2.3")));
}

TEST(MenuModelTest, IconStateCombinesFlowAndPairing)
{
    // Only the idle flow depends on pairing: paired gives `idle`, unpaired gives `unpaired`.
    EXPECT_EQ(MenuModel::iconState(FlowIcon::idle, true), IconState::idle);
    EXPECT_EQ(MenuModel::iconState(FlowIcon::idle, false), IconState::unpaired);
    for (const bool paired : {true, false}) {
        EXPECT_EQ(MenuModel::iconState(FlowIcon::sending, paired), IconState::sending);
        EXPECT_EQ(MenuModel::iconState(FlowIcon::sent, paired), IconState::sent);
        EXPECT_EQ(MenuModel::iconState(FlowIcon::failed, paired), IconState::failed);
    }
}

struct KeyCase {
    const char *name;
    Shortcut shortcut;
    // Empty when the key code has no name; `text` is then ignored.
    std::optional<QKeyCombination> expected;
    const char *text;
};

class MenuKeyEquivalentTest : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(MenuKeyEquivalentTest, ShowsTheShortcutAsTheDesktopDoes)
{
    const auto combination = MenuKeyEquivalent::forShortcut(GetParam().shortcut);
    EXPECT_EQ(combination, GetParam().expected);
    // The text is compared only when a combination exists. A row expecting none that gets one has
    // already failed the equality above.
    if (combination && GetParam().expected) {
        EXPECT_EQ(MenuKeyEquivalent::text(*combination), QString::fromUtf8(GetParam().text));
    }
}

using M = Shortcut::Modifiers;

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeyEquivalentTest,
    ::testing::Values(
        KeyCase{"controlOptionA", {0, {M::control | M::option}}, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_A),
                "Ctrl+Alt+A"},
        KeyCase{"allFourInDesktopOrder", {1, {M::command | M::shift | M::option | M::control}},
                QKeyCombination(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, Qt::Key_S),
                "Ctrl+Alt+Shift+Super+S"},
        KeyCase{"functionKey", {96, {M::command}}, QKeyCombination(Qt::MetaModifier, Qt::Key_F5), "Super+F5"},
        KeyCase{"lastFunctionKey", {90, {M::control}}, QKeyCombination(Qt::ControlModifier, Qt::Key_F20), "Ctrl+F20"},
        KeyCase{"arrow", {126, {M::control}}, QKeyCombination(Qt::ControlModifier, Qt::Key_Up), "Ctrl+Up"},
        KeyCase{"pageDown", {121, {M::option}}, QKeyCombination(Qt::AltModifier, Qt::Key_PageDown), "Alt+PgDown"},
        KeyCase{"space", {49, {M::control}}, QKeyCombination(Qt::ControlModifier, Qt::Key_Space), "Ctrl+Space"},
        KeyCase{"return", {36, {M::control}}, QKeyCombination(Qt::ControlModifier, Qt::Key_Return), "Ctrl+Return"},
        KeyCase{"forwardDelete", {117, {M::control}}, QKeyCombination(Qt::ControlModifier, Qt::Key_Delete), "Ctrl+Del"},
        KeyCase{"sign", {41, {M::control}}, QKeyCombination(Qt::ControlModifier, Qt::Key_Semicolon), "Ctrl+;"},
        KeyCase{"digit", {29, {M::control}}, QKeyCombination(Qt::ControlModifier, Qt::Key_0), "Ctrl+0"},
        KeyCase{"keyWithoutAName", {200, {M::control}}, std::nullopt, ""},
        KeyCase{"modifierKeyWithoutAName", {56, {M::control}}, std::nullopt, ""}),
    RowName());

} // namespace

// The menu and the settings window's shortcut boxes spell every key the same way.
TEST(MenuKeyEquivalent, menuTextEqualsTheShortcutsOwnText)
{
    // Every code from 0 to 127 is tried with control and shift. Codes without a combination are
    // skipped; for each of the others, the menu text must equal the shortcut's own `displayText`.
    for (int code = 0; code <= 127; ++code) {
        const Shortcut shortcut{std::uint16_t(code), {M::control | M::shift}};
        if (const auto combination = MenuKeyEquivalent::forShortcut(shortcut)) {
            EXPECT_EQ(MenuKeyEquivalent::text(*combination), shortcut.displayText()) << "key code " << code;
        }
    }
}
