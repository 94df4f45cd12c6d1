/*
 * Tests WindowCoordinator with a StandIn factory for every window kind, counting how many windows
 * each kind made, which tabs the settings window was built with or switched to, and which kinds
 * reported closing. The tests cover opening once and bringing the window forward on a repeat
 * request, toggling the clipboard window, windows that refuse to close, and closing every window
 * but the uninstall one in a fixed order. They also cover how the update and uninstall windows
 * hold each other off, and that a coordinator without factories opens nothing.
 */
#include "WindowCoordinator.h"

#include "LogCapture.h"
#include "RowName.h"
#include "TestAsync.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHash>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;
using Window = WindowCoordinator::Window;

namespace {

// Loops in the fixture and the tests go over every kind in this order; closeAllExceptUninstall's
// closing order is checked separately and differs from it.
constexpr Window allKinds[] = {Window::permissions, Window::settings, Window::clipboardImage, Window::history,
                               Window::pairing,     Window::update,   Window::uninstall};

// A window that can refuse to close, as the update and uninstall windows do while they work.
class StandIn final : public QWidget
{
public:
    // Set by a test after the window is open to make later user closes fail.
    bool refuseClose = false;

protected:
    // Ignoring the event makes QWidget::close return false and keeps the window shown.
    void closeEvent(QCloseEvent *event) override
    {
        if (refuseClose)
            event->ignore();
        else
            QWidget::closeEvent(event);
    }
};

class WindowCoordinatorFixture : public ::testing::Test
{
protected:
    // Registers one factory per kind; only settings gets askedAgain and only update gets busy.
    WindowCoordinatorFixture()
    {
        for (const Window kind : allKinds) {
            WindowFactory factory;
            factory.make = [this, kind](const WindowRequest &request) {
                // Only settings records the tab it was created with.
                if (kind == Window::settings)
                    tabsMade.append(request.tab);
                return make(kind);
            };
            if (kind == Window::settings) {
                factory.askedAgain = [this](QWidget *window, const WindowRequest &request) {
                    // The coordinator must pass the window it already has, not a new one.
                    EXPECT_EQ(window, windows.window(Window::settings));
                    tabsSwitched.append(request.tab);
                };
            }
            if (kind == Window::update)
                factory.busy = [this](QWidget *) { return updateBusy; };
            windows.setFactory(kind, std::move(factory));
        }
        // The connection's context is the coordinator itself, so it lives as long as the
        // coordinator.
        QObject::connect(&windows, &WindowCoordinator::closed, &windows,
                         [this](Window kind) { closedKinds.append(kind); });
    }

    // Runs pending deferred deletions before the members go, so windows deleted later are
    // destroyed while the coordinator still exists.
    ~WindowCoordinatorFixture() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QWidget *make(Window kind)
    {
        ++made[kind];
        auto *window = new StandIn;
        window->resize(200, 120);
        return window;
    }

    void show(Window kind, SettingsTab tab = SettingsTab::shortcuts)
    {
        // The clipboard window has no show request here; toggle opens it when it is closed.
        if (kind == Window::clipboardImage)
            return windows.toggle(kind);
        windows.show(kind, WindowRequest{.tab = tab});
    }

    // Closes as the user's click on the close button does, and waits for the close handling.
    bool closeAndWait(Window kind)
    {
        // A plain close sends a close event as the close button does; the coordinator's reaction
        // comes afterwards, so the helper waits for it.
        windows.window(kind)->close();
        return spinUntil([&] { return !windows.isOpen(kind); });
    }

    LogCapture log;
    WindowCoordinator windows;
    QList<Window> closedKinds;
    bool updateBusy = false;
    QHash<Window, int> made;
    QList<SettingsTab> tabsMade;
    QList<SettingsTab> tabsSwitched;
};

struct WindowRow {
    const char *name;
    Window kind;
    QString opened;
    QString closed;
};

class WindowLifeTest : public WindowCoordinatorFixture, public ::testing::WithParamInterface<WindowRow>
{
};

TEST_P(WindowLifeTest, opensOnceLogsAndReportsItsClosing)
{
    const WindowRow &row = GetParam();
    show(row.kind);
    QWidget *window = windows.window(row.kind);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(log.messages("app"), QStringList{row.opened});

    // Asked again (the clipboard window toggles instead): only brought to the front.
    if (row.kind != Window::clipboardImage) {
        // Hidden first, so the repeat request must show the same window again rather than make a
        // new one or log a second opening.
        window->hide();
        show(row.kind, SettingsTab::getText);
        EXPECT_EQ(windows.window(row.kind), window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(made.value(row.kind), 1);
        EXPECT_EQ(log.messages("app"), QStringList{row.opened});
    }

    // Only the closing message should follow.
    log.clear();
    ASSERT_TRUE(closeAndWait(row.kind));
    EXPECT_EQ(log.messages("app"), QStringList{row.closed});
    EXPECT_EQ(closedKinds, QList<Window>{row.kind});

    // A window opened again is a new one.
    show(row.kind);
    EXPECT_TRUE(windows.isOpen(row.kind));
    // The second window counts as a new one made by the factory.
    EXPECT_EQ(made.value(row.kind), 2);
}

INSTANTIATE_TEST_SUITE_P(
    WindowCoordinator, WindowLifeTest,
    ::testing::Values(
        WindowRow{"permissions", Window::permissions, "permission window opened", "permission window closed"},
        WindowRow{"settings", Window::settings, "settings window opened", "settings window closed"},
        WindowRow{"clipboard", Window::clipboardImage, "clipboard window opened", "clipboard window closed"},
        WindowRow{"history", Window::history, "history window opened", "history window closed"},
        WindowRow{"pairing", Window::pairing, "pair window opened", "pair window closed"},
        WindowRow{"update", Window::update, "update window opened", "update window closed"},
        WindowRow{"uninstall", Window::uninstall, "uninstall window opened", "uninstall window closed"}),
    RowName());

TEST_F(WindowCoordinatorFixture, anOpenSettingsWindowSwitchesToTheAskedTab)
{
    show(Window::settings, SettingsTab::shortcuts);
    show(Window::settings, SettingsTab::getText);

    // The open window is not rebuilt: its first tab comes from make, the later one through
    // askedAgain.
    EXPECT_EQ(tabsMade, QList<SettingsTab>{SettingsTab::shortcuts});
    EXPECT_EQ(tabsSwitched, QList<SettingsTab>{SettingsTab::getText});
    EXPECT_EQ(made.value(Window::settings), 1);
}

TEST_F(WindowCoordinatorFixture, theClipboardWindowTogglesAndOpensAfreshTheThirdTime)
{
    windows.toggle(Window::clipboardImage);
    QWidget *first = windows.window(Window::clipboardImage);
    ASSERT_NE(first, nullptr);

    // A second toggle closes the open window.
    windows.toggle(Window::clipboardImage);
    EXPECT_FALSE(windows.isOpen(Window::clipboardImage));
    windows.toggle(Window::clipboardImage);

    EXPECT_TRUE(windows.isOpen(Window::clipboardImage));
    // The third toggle calls the factory again rather than reusing the first window.
    EXPECT_EQ(made.value(Window::clipboardImage), 2);
    EXPECT_EQ(log.messages("app"), (QStringList{"clipboard window opened", "clipboard window closed",
                                                "clipboard window opened"}));
}

TEST_F(WindowCoordinatorFixture, aWindowThatRefusesToCloseStaysOpenAndKnown)
{
    show(Window::update);
    auto *window = static_cast<StandIn *>(windows.window(Window::update));
    window->refuseClose = true;
    log.clear();

    // The refused close leaves the window visible and registered, with no closing logged.
    EXPECT_FALSE(window->close());
    QCoreApplication::processEvents();

    EXPECT_TRUE(windows.isOpen(Window::update));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(log.messages("app").isEmpty());
}

TEST_F(WindowCoordinatorFixture, closeAllExceptUninstallRunsEveryOtherClosing)
{
    for (const Window kind : allKinds) {
        // The uninstall window closes an open update window, so it comes first.
        if (kind != Window::update)
            show(kind);
    }
    // With the uninstall window open, an update request opens no update window.
    show(Window::update); // refused while uninstalling
    ASSERT_FALSE(windows.isOpen(Window::update));
    log.clear();

    windows.closeAllExceptUninstall();

    // Run now, not later: the closing is part of the call.
    for (const Window kind : allKinds)
        EXPECT_EQ(windows.isOpen(kind), kind == Window::uninstall) << int(kind);
    // Closing order is fixed by closeAllExceptUninstall: pairing, permissions, settings, history,
    // clipboard, whatever order they were opened in.
    EXPECT_EQ(closedKinds, (QList<Window>{Window::pairing, Window::permissions, Window::settings, Window::history,
                                          Window::clipboardImage}));
    EXPECT_EQ(log.messages("app"), (QStringList{"pair window closed", "permission window closed",
                                                "settings window closed", "history window closed",
                                                "clipboard window closed"}));
}

// The uninstall closes the update window even while that window refuses the user's close.
TEST_F(WindowCoordinatorFixture, closeAllExceptUninstallClosesARefusingUpdateWindowToo)
{
    show(Window::update);
    show(Window::history);
    static_cast<StandIn *>(windows.window(Window::update))->refuseClose = true;
    log.clear();

    // The update window's refusal applies to the user's close only; this call still closes it,
    // after history.
    windows.closeAllExceptUninstall();

    EXPECT_FALSE(windows.isOpen(Window::update));
    EXPECT_FALSE(windows.isOpen(Window::history));
    EXPECT_EQ(log.messages("app"), (QStringList{"history window closed", "update window closed"}));
}

// No update window while uninstalling: the uninstall window comes forward instead.
TEST_F(WindowCoordinatorFixture, anUpdateRequestDuringAnUninstallBringsTheUninstallWindowForward)
{
    show(Window::uninstall);
    QWidget *uninstall = windows.window(Window::uninstall);
    uninstall->hide();
    log.clear();

    // The update factory is never called, and the hidden uninstall window is shown again even
    // though takeFocus is false.
    windows.show(Window::update, WindowRequest{.checkNow = true, .takeFocus = false});

    EXPECT_TRUE(uninstall->isVisible());
    EXPECT_FALSE(windows.isOpen(Window::update));
    EXPECT_EQ(made.value(Window::update), 0);
    EXPECT_TRUE(log.messages("app").isEmpty());
}

TEST_F(WindowCoordinatorFixture, openingTheUninstallWindowClosesAnIdleUpdateWindow)
{
    show(Window::update);
    log.clear();

    // The idle update window is closed before the uninstall window opens, as the log order shows.
    show(Window::uninstall);

    EXPECT_FALSE(windows.isOpen(Window::update));
    EXPECT_TRUE(windows.isOpen(Window::uninstall));
    EXPECT_EQ(log.messages("app"), (QStringList{"update window closed", "uninstall window opened"}));
}

// An update that installs is not cut short by the uninstall window: the update window comes forward.
TEST_F(WindowCoordinatorFixture, aBusyUpdateWindowHoldsOffTheUninstallWindow)
{
    show(Window::update);
    QWidget *update = windows.window(Window::update);
    update->hide();
    // Set after the update window is open, so only the uninstall request sees it as busy.
    updateBusy = true;
    log.clear();

    // The busy update window is shown again instead, the uninstall factory is not called, and
    // nothing is logged.
    show(Window::uninstall);

    EXPECT_TRUE(update->isVisible());
    EXPECT_TRUE(windows.isOpen(Window::update));
    EXPECT_FALSE(windows.isOpen(Window::uninstall));
    EXPECT_TRUE(log.messages("app").isEmpty());
}

// Every listener hears each closing, whoever else listens.
TEST_F(WindowCoordinatorFixture, everyListenerHearsAClosing)
{
    QList<Window> other;
    QObject listener;
    // A second listener with its own context must hear the same closings as the fixture's.
    QObject::connect(&windows, &WindowCoordinator::closed, &listener, [&](Window kind) { other.append(kind); });
    show(Window::history);
    show(Window::settings);

    ASSERT_TRUE(closeAndWait(Window::history));
    // No wait here: the coordinator's own close reports the closing before it returns.
    windows.close(Window::settings);

    EXPECT_EQ(closedKinds, (QList<Window>{Window::history, Window::settings}));
    EXPECT_EQ(other, closedKinds);
}

TEST_F(WindowCoordinatorFixture, aKindWithoutAFactoryOpensNothing)
{
    // No factories are registered, so every request, toggle included, opens nothing and logs
    // nothing.
    WindowCoordinator bare;
    for (const Window kind : allKinds)
        bare.show(kind);
    bare.toggle(Window::clipboardImage);

    for (const Window kind : allKinds)
        EXPECT_FALSE(bare.isOpen(kind));
    EXPECT_TRUE(log.messages("app").isEmpty());
}

} // namespace
