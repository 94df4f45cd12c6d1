/*
 * Tests StatusItemController without a real tray by emitting the tray icon's activated signal
 * directly and inspecting the menu it opens. The App fixture supplies three callbacks: a lines
 * provider that builds a MenuState from App's fields at the moment it is called, an action sink
 * that records each chosen MenuAction, and a click notifier; the first and last of these also log
 * their order into calls. Tests change App's fields between clicks to show that each menu reflects
 * the state of that click. The remaining tests cover icon drawing on dark and light panels, the
 * sending pulse and its timer, reuse of one picture per look, and the log line written when no
 * tray host exists.
 */
#include "shell/StatusItemController.h"

#include "LogCapture.h"
#include "PanelContrast.h"
#include "QtPrinters.h"
#include "shell/Theme.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QWidgetAction>

#include <gtest/gtest.h>

using namespace kelvandrum;

namespace {

// What the user sees of one menu entry: separator, or title with its enabled and checked marks.
QString describe(QAction *action)
{
    // Separators are reported as "---" whatever their text, so an empty separator title never
    // reaches the expected lists.
    if (action->isSeparator())
        return QStringLiteral("---");
    QString text = action->text();
    // Suffixes are appended in a fixed order, disabled first and then checked, and the expected
    // strings rely on that order.
    if (!action->isEnabled())
        text += QStringLiteral(" [disabled]");
    if (action->isChecked())
        text += QStringLiteral(" [checked]");
    return text;
}

// Lists every entry in menu order, separators included, so a line out of place or a missing
// separator fails the comparison.
QStringList describe(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions())
        out.append(describe(action));
    return out;
}

// Matches on a prefix, so "Get text" finds "Get text\tCtrl+Shift+A", whose shortcut follows a tab,
// and "Quit" finds "Quit Kelvandrum". Returns the first match, or nullptr when no title starts
// with the prefix.
QAction *actionTitled(QMenu *menu, const QString &prefix)
{
    for (QAction *action : menu->actions())
        if (action->text().startsWith(prefix))
            return action;
    return nullptr;
}

// Hides the open menu, if any, and then runs the queued deferred deletions at once, because no
// event loop is running here to do it. The tests expect openMenuForTesting to be null only after
// both steps have run.
void closeMenu(StatusItemController &controller)
{
    if (QMenu *menu = controller.openMenuForTesting())
        menu->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An application whose state the test changes between clicks.
struct App {
    // Left empty, the menu's first line reads "Not paired yet"; once set, that line shows the name
    // and whether the computer was found.
    std::optional<PairedMac> paired;
    bool found = false;
    bool clipboardWindowOpen = false;
    ShortcutMap shortcuts;
    // Records the order in which the controller calls the click notifier and the lines provider.
    QStringList calls;
    QList<MenuAction> performed;

    // reduceMotion is passed through untouched; an empty function is what the defaulted argument
    // gives.
    std::unique_ptr<StatusItemController> make(std::function<bool()> reduceMotion = {})
    {
        return std::make_unique<StatusItemController>(
            [this] {
                calls.append(QStringLiteral("lines"));
                // Reads paired, found, clipboardWindowOpen and shortcuts at each call rather than
                // copying them at construction, which is what lets a change to App between clicks
                // show in the next menu.
                return MenuModel::lines(MenuState{.paired = paired,
                                                  .found = found,
                                                  .clipboardWindowOpen = clipboardWindowOpen,
                                                  .shortcuts = shortcuts,
                                                  .version = QStringLiteral("1.4"),
                                                  .canUninstall = true,
                                                  .update = MenuUpdate::check()});
            },
            [this](MenuAction action) { performed.append(action); },
            [this] { calls.append(QStringLiteral("click")); }, std::move(reduceMotion));
    }
};

TEST(StatusItemControllerTest, AClickTellsTheAppFirstThenOpensAMenuOfTheLines)
{
    App app;
    // The shortcut given to getText here is the one that appears after the tab on the "Get text"
    // line below.
    app.shortcuts.insert(ShortcutAction::getText, Shortcut{0, {Shortcut::Modifiers::control | Shortcut::Modifiers::shift}});
    auto controller = app.make();
    // Before any click there is no menu.
    EXPECT_EQ(controller->openMenuForTesting(), nullptr);

    // Emits the signal the platform would send on a left click; the offscreen platform has no tray
    // to click.
    emit controller->trayIcon()->activated(QSystemTrayIcon::Trigger);
    // The app is told of the click before the lines are asked for, so state it updates on a click
    // can already show in that menu.
    EXPECT_EQ(app.calls, (QStringList{QStringLiteral("click"), QStringLiteral("lines")}));
    QMenu *menu = controller->openMenuForTesting();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // Several titles end in this single ellipsis character, not in three dots, and the comparison
    // needs the exact character.
    const QString ellipsis(QChar(0x2026));
    EXPECT_EQ(describe(menu), (QStringList{
                                  QStringLiteral("Not paired yet [disabled]"),
                                  QStringLiteral("---"),
                                  QStringLiteral("Take screenshot"),
                                  QStringLiteral("Get text\tCtrl+Shift+A"),
                                  QStringLiteral("---"),
                                  QStringLiteral("Open received folder"),
                                  QStringLiteral("Show clipboard image"),
                                  QStringLiteral("Screenshot history") + ellipsis,
                                  QStringLiteral("---"),
                                  QStringLiteral("Pair with a computer") + ellipsis,
                                  QStringLiteral("Settings") + ellipsis,
                                  QStringLiteral("Start at login"),
                                  QStringLiteral("---"),
                                  QStringLiteral("Check for updates") + ellipsis,
                                  QStringLiteral("Uninstall Kelvandrum") + ellipsis,
                                  QStringLiteral("Quit Kelvandrum"),
                                  QStringLiteral("---"),
                                  QStringLiteral("Version 1.4 [disabled]"),
                              }));

    // trigger runs the action's handler straight away, so performed holds both actions in the
    // order they were triggered.
    actionTitled(menu, QStringLiteral("Get text"))->trigger();
    actionTitled(menu, QStringLiteral("Quit"))->trigger();
    EXPECT_EQ(app.performed, (QList<MenuAction>{MenuAction::getText, MenuAction::quit}));
    closeMenu(*controller);
    EXPECT_EQ(controller->openMenuForTesting(), nullptr);
}

// Shown before the application can answer (the entry point shows it first): a click then opens
// nothing and reaches nobody; once handed the handlers the item works as one made with them.
TEST(StatusItemControllerTest, AnItemShownBeforeItsHandlersIgnoresClicksUntilItHasThem)
{
    App app;
    // Default-constructed, so no lines provider, action sink or click notifier is set yet.
    StatusItemController controller;
    controller.show(IconState::unpaired);
    // Neither a left click nor a context click opens anything while the handlers are missing.
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context})
        emit controller.trayIcon()->activated(reason);
    EXPECT_EQ(controller.openMenuForTesting(), nullptr);

    controller.setHandlers(
        [&app] {
            app.calls.append(QStringLiteral("lines"));
            // Only paired and version are set here; every other MenuState field keeps its default.
            return MenuModel::lines(MenuState{.paired = app.paired, .version = QStringLiteral("1.4")});
        },
        [&app](MenuAction action) { app.performed.append(action); },
        [&app] { app.calls.append(QStringLiteral("click")); });
    emit controller.trayIcon()->activated(QSystemTrayIcon::Context);
    EXPECT_EQ(app.calls, (QStringList{QStringLiteral("click"), QStringLiteral("lines")}));
    ASSERT_NE(controller.openMenuForTesting(), nullptr);
    actionTitled(controller.openMenuForTesting(), QStringLiteral("Quit"))->trigger();
    EXPECT_EQ(app.performed, QList<MenuAction>{MenuAction::quit});
    closeMenu(controller);
}

TEST(StatusItemControllerTest, TheMenuIsBuiltAgainAtEveryClickFromTheStateOfThatMoment)
{
    App app;
    auto controller = app.make();
    // A context (right) click opens the menu just as a left click does.
    emit controller->trayIcon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(actionTitled(controller->openMenuForTesting(), QStringLiteral("Show clipboard image"))->isChecked());
    closeMenu(*controller);

    app.clipboardWindowOpen = true;
    // found stays false, so the first line should show the hollow circle and "not found".
    app.paired = PairedMac{QStringLiteral("A1"), QStringLiteral("Studio")};
    emit controller->trayIcon()->activated(QSystemTrayIcon::Trigger);
    QMenu *menu = controller->openMenuForTesting();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(actionTitled(menu, QStringLiteral("Show clipboard image"))->isChecked());
    EXPECT_EQ(describe(menu->actions().constFirst()),
              QStringLiteral("\u25CB Studio \u2014 not found [disabled]"));
    // A second click while the menu is open replaces it instead of stacking a second one.
    emit controller->trayIcon()->activated(QSystemTrayIcon::Trigger);
    // Runs the deferred deletion of the replaced menu; the menu that replaced it must survive, so
    // the controller still reports one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(controller->openMenuForTesting(), nullptr);
    // Three clicks so far: the context click and two left clicks. Each of them reached the click
    // notifier, including the one that replaced an open menu.
    EXPECT_EQ(app.calls.count(QStringLiteral("click")), 3);
    // A middle click or a double click opens nothing of its own.
    closeMenu(*controller);
    // MiddleClick is neither Trigger nor Context, so it opens no menu.
    emit controller->trayIcon()->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_EQ(controller->openMenuForTesting(), nullptr);
}

TEST(StatusItemControllerTest, OutsideTextNeverBecomesAMnemonicAndTheReadyDotIsOkColoured)
{
    App app;
    // The name carries an ampersand, an apostrophe and HTML tags, so it tests both kinds of
    // escaping. In the action text the ampersand is doubled so it cannot mark a mnemonic; in the
    // label the markup is turned into entities.
    app.paired = PairedMac{QStringLiteral("A1"), QStringLiteral("Tom & Jerry's <b>PC</b>")};
    app.found = true;
    auto controller = app.make();
    emit controller->trayIcon()->activated(QSystemTrayIcon::Trigger);
    QMenu *menu = controller->openMenuForTesting();
    ASSERT_NE(menu, nullptr);
    // The status line is the first action. It is a QWidgetAction whose QLabel draws the coloured
    // dot with rich text.
    QAction *status = menu->actions().constFirst();
    EXPECT_EQ(status->text(), QStringLiteral("\u25CF Tom && Jerry's <b>PC</b> \u2014 ready"));
    EXPECT_FALSE(status->isEnabled());
    auto *widgetAction = qobject_cast<QWidgetAction *>(status);
    ASSERT_NE(widgetAction, nullptr);
    auto *label = qobject_cast<QLabel *>(widgetAction->defaultWidget());
    ASSERT_NE(label, nullptr);
    // The name is shown as typed: its markup is escaped, only the dot carries a colour.
    EXPECT_TRUE(label->text().contains(QStringLiteral("color:") + Theme::ok().name()));
    EXPECT_TRUE(label->text().contains(QStringLiteral("Tom &amp; Jerry's &lt;b&gt;PC&lt;/b&gt;")));
    EXPECT_FALSE(label->isEnabled());
    // menuTitle doubles every ampersand: "Update to 2&3" becomes "Update to 2&&3", so the menu
    // shows a literal "&" rather than underlining the 3.
    EXPECT_EQ(StatusItemController::menuTitle(QStringLiteral("Update to 2&3")), QStringLiteral("Update to 2&&3"));
}

// No tray here says its text colour: the icon is drawn to read on a dark panel as on a light one.
TEST(StatusItemControllerTest, WithoutTheTraysColoursTheIconReadsOnDarkAndLightPanels)
{
    App app;
    // An empty reduceMotion function is passed.
    auto controller = app.make({});
    for (const IconState state : {IconState::idle, IconState::failed}) {
        controller->show(state);
        // The icon is rendered at 36 by 36 pixels so the count below has a fixed area to work in.
        const QImage icon = controller->trayIcon()->icon().pixmap(QSize(36, 36)).toImage();
        ASSERT_EQ(icon.size(), QSize(36, 36));
        // pixelsStandingOut counts the pixels that differ visibly from the panel colour. At least
        // 100 are needed on both the dark grey and the light grey panel, for both the idle and the
        // failed state.
        for (const QColor &panel : {QColor(0x20, 0x20, 0x20), QColor(0xf0, 0xf0, 0xf0)})
            EXPECT_GE(test::pixelsStandingOut(icon, panel), 100)
                << IconStates::rawValue(state).toStdString() << " on " << panel.name().toStdString();
    }
}

TEST(StatusItemControllerTest, SendingPulsesUnlessMotionIsReducedAndANewLookStopsThePulse)
{
    App app;
    bool reduce = false;
    // The callback reads reduce each time it runs, so flipping the flag between calls to show
    // takes effect at the next show.
    auto controller = app.make([&reduce] { return reduce; });
    controller->show(IconState::sending);
    EXPECT_TRUE(controller->isPulsing());
    EXPECT_FALSE(controller->trayIcon()->icon().isNull());
    controller->show(IconState::sent);
    EXPECT_FALSE(controller->isPulsing());
    reduce = true;
    // With motion reduced, showing sending does not start the pulse.
    controller->show(IconState::sending);
    EXPECT_FALSE(controller->isPulsing());
    reduce = false;
    controller->show(IconState::sending);
    controller->show(IconState::sending);
    EXPECT_TRUE(controller->isPulsing());
    // Showing sending twice in a row still leaves exactly one QTimer child, so repeated shows do
    // not pile up timers.
    EXPECT_EQ(controller->findChildren<QTimer *>().size(), 1);
}

// The tray scales each picture it is given into Qt's process-wide pixmap cache: a look drawn anew
// at every change of state left one more scaled copy there with every send.
TEST(StatusItemControllerTest, ALookShownAgainIsTheSamePictureUntilTheTextColourOrMotionChanges)
{
    App app;
    bool reduce = false;
    auto controller = app.make([&reduce] { return reduce; });
    // cacheKey identifies the icon's pixel data: an equal key means the tray was handed the same
    // picture again.
    const auto shown = [&] { return controller->trayIcon()->icon().cacheKey(); };
    for (const bool reduced : {false, true}) {
        reduce = reduced;
        for (const IconState state : IconStates::allCases) {
            SCOPED_TRACE(IconStates::rawValue(state).toStdString() + (reduced ? ", reduced motion" : ""));
            controller->show(state);
            const qint64 first = shown();
            // Picks a state that is surely different: idle is paired with sent, and every other
            // state with idle.
            const IconState other = state == IconState::idle ? IconState::sent : IconState::idle;
            controller->show(other);
            EXPECT_NE(shown(), first);
            controller->show(state);
            // Returning to the state gives back the first key, so each look is kept and reused
            // rather than drawn anew.
            EXPECT_EQ(shown(), first);
        }
    }

    // The motion setting and the desktop's text colour are part of a look: either change draws it anew.
    reduce = false;
    controller->show(IconState::sending);
    const qint64 moving = shown();
    reduce = true;
    controller->show(IconState::sending);
    // Changing only the motion setting yields a new key for the same state.
    EXPECT_NE(shown(), moving);
    const qint64 still = shown();
    // The palette is process-wide, so it is saved here and restored at the end, keeping the change
    // out of the tests that follow.
    const QPalette saved = QGuiApplication::palette();
    QPalette changed = saved;
    // Changing only the active window-text colour is enough to draw the look anew.
    changed.setColor(QPalette::Active, QPalette::WindowText, QColor(200, 40, 40));
    QGuiApplication::setPalette(changed);
    controller->show(IconState::sending);
    EXPECT_NE(shown(), still);
    QGuiApplication::setPalette(saved);
}

TEST(StatusItemControllerTest, WithoutATrayHostItSaysSoAndCarriesOn)
{
    // The capture has to exist before the controller is made, because the log line is written
    // during construction.
    test::LogCapture log;
    App app;
    auto controller = app.make();
    // The offscreen platform has no tray.
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("status item has no button")));
    controller->show(IconState::idle);
    // The tooltip is still set even though no tray shows it.
    EXPECT_EQ(controller->trayIcon()->toolTip(), QStringLiteral("Kelvandrum"));
}

} // namespace
