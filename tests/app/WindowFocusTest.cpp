#include "WindowCoordinator.h"

#include "TestAsync.h"
#include "../ui/XInput.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <signal.h>
#include <sys/prctl.h>
#include <xcb/xcb.h>

using namespace kelvandrum;
using test::spinUntil;
using test::XTestClient;
using Window = WindowCoordinator::Window;

namespace {

// A window of another application, holding the focus when the app's window opens.
class OtherApplication
{
public:
    OtherApplication()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(environment);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral(KELVANDRUM_FOCUS_TEST_WINDOW), {QStringLiteral("Editor"), QStringLiteral("regular")});
        m_process.waitForStarted(5000);
    }
    ~OtherApplication()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    // Waits until it has handled another key press, and with it everything before (a click).
    bool handledAKey()
    {
        return spinUntil([&] {
            const bool got = m_process.canReadLine();
            if (got)
                m_process.readLine();
            return got;
        });
    }

private:
    QProcess m_process;
};

// The window the window manager says is active (_NET_ACTIVE_WINDOW on the root window).
xcb_window_t activeWindow(XTestClient &x)
{
    xcb_connection_t *c = x.connection();
    const char name[] = "_NET_ACTIVE_WINDOW";
    auto *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return XCB_NONE;
    auto *reply = xcb_get_property_reply(c, xcb_get_property(c, 0, x.root(), atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::free(atom);
    xcb_window_t window = XCB_NONE;
    if (reply && xcb_get_property_value_length(reply) >= 4)
        window = *static_cast<xcb_window_t *>(xcb_get_property_value(reply));
    std::free(reply);
    return window;
}

// The centre of a window on the screen.
QPoint centreOf(XTestClient &x, xcb_window_t window)
{
    xcb_connection_t *c = x.connection();
    auto *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry)
        return {};
    auto *at = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, x.root(), std::int16_t(geometry->width / 2), std::int16_t(geometry->height / 2)),
        nullptr);
    const QPoint centre = at ? QPoint(at->dst_x, at->dst_y) : QPoint();
    std::free(at);
    std::free(geometry);
    return centre;
}

// Whether an X window of this process other than `except` is the active one.
bool ownWindowActive(XTestClient &x)
{
    const xcb_window_t active = activeWindow(x);
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->internalWinId() == active)
            return true;
    return false;
}

enum class OpenedBy { menu, shortcut };

// The window before: not open, open behind the other application, minimised, or shown in the
// background without the focus (as an update is offered).
enum class Before { closed, behind, minimised, offered };

struct FocusRow {
    const char *name;
    OpenedBy openedBy;
    Before before = Before::closed;
};

// A window of the app opened while another application is in front: as the tray menu's line opens
// one (a click in the app's own menu), and as Get text without a key does (a global shortcut, whose
// key another connection holds grabbed while it is down). It comes up active, with the keyboard
// focus in it.
class WindowFocusTest : public ::testing::TestWithParam<FocusRow>
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(keys.isConnected());
        WindowFactory factory;
        factory.make = [this](const WindowRequest &) {
            auto *window = new QWidget;
            auto *layout = new QVBoxLayout(window);
            field = new QLineEdit(window);
            layout->addWidget(field);
            window->resize(300, 120);
            return window;
        };
        windows.setFactory(Window::settings, std::move(factory));
    }

    XTestClient keys;
    WindowCoordinator windows;
    QLineEdit *field = nullptr;
};

TEST_P(WindowFocusTest, theOpenedWindowIsActiveWithTheKeyboardFocus)
{
    if (GetParam().before == Before::offered) {
        windows.show(Window::settings, WindowRequest{.takeFocus = false});
        ASSERT_TRUE(spinUntil([&] { return windows.window(Window::settings)->isVisible(); }));
    } else if (GetParam().before != Before::closed) {
        windows.show(Window::settings);
        QWidget *window = windows.window(Window::settings);
        ASSERT_TRUE(spinUntil([&] { return window->isActiveWindow(); }));
        if (GetParam().before == Before::minimised) {
            window->showMinimized();
            ASSERT_TRUE(spinUntil([&] { return window->isMinimized() && !window->isActiveWindow(); }));
        }
    }
    OtherApplication other;
    ASSERT_TRUE(spinUntil([&] { return activeWindow(keys) != XCB_NONE && !ownWindowActive(keys); }));
    // The user works in the other application: a click in it, which the window manager sees.
    const xcb_window_t editor = activeWindow(keys);
    test::click(keys, centreOf(keys, editor));
    keys.tap({}, test::spaceKey);
    // Slowed down, the other application handles the click late and then asks to be activated:
    // the window opened meanwhile would lose the focus to it.
    ASSERT_TRUE(other.handledAKey());
    ASSERT_TRUE(spinUntil([&] { return activeWindow(keys) == editor; }));

    if (GetParam().openedBy == OpenedBy::menu) {
        QMenu menu;
        QAction *line = menu.addAction(QStringLiteral("Settings\u2026"));
        QObject::connect(line, &QAction::triggered, &windows, [this] { windows.show(Window::settings); });
        menu.popup(QPoint(200, 200));
        ASSERT_TRUE(spinUntil([&] { return menu.isVisible() && QApplication::activePopupWidget() == &menu; }));
        test::click(keys, menu.mapToGlobal(menu.actionGeometry(line).center()));
        ASSERT_TRUE(spinUntil([&] { return windows.isOpen(Window::settings) && !menu.isVisible(); }));
    } else {
        // A global shortcut: its key grabbed on the root window by another connection, as the app's
        // shortcuts are, and the window opened while the key is still down (the grab active).
        ASSERT_EQ(keys.grabKey(XTestClient::f5Key, 0), 0);
        keys.key(XTestClient::f5Key, true);
        keys.sync();
        windows.show(Window::settings);
        ASSERT_TRUE(spinUntil([&] { return windows.window(Window::settings)->isVisible(); }));
        keys.key(XTestClient::f5Key, false);
        keys.sync();
    }
    QWidget *window = windows.window(Window::settings);
    ASSERT_TRUE(window);
    EXPECT_TRUE(spinUntil([&] { return window->isActiveWindow(); })) << "the window is not active";
    EXPECT_TRUE(spinUntil([&] { return activeWindow(keys) == window->internalWinId(); }))
        << "the window manager shows another window as active";
    EXPECT_TRUE(field->hasFocus());
    // Typing goes to the window.
    keys.tap({}, test::keycodeOf(QLatin1Char('7')));
    EXPECT_TRUE(spinUntil([&] { return field->text() == QStringLiteral("7"); }));
}

INSTANTIATE_TEST_SUITE_P(Openings, WindowFocusTest,
                         ::testing::Values(FocusRow{"fromTheMenu", OpenedBy::menu},
                                           FocusRow{"fromAShortcut", OpenedBy::shortcut},
                                           FocusRow{"fromTheMenuWhileOpenBehind", OpenedBy::menu, Before::behind},
                                           FocusRow{"fromTheMenuWhileMinimised", OpenedBy::menu, Before::minimised},
                                           FocusRow{"fromAShortcutWhileMinimised", OpenedBy::shortcut, Before::minimised},
                                           FocusRow{"fromTheMenuAfterAnOffer", OpenedBy::menu, Before::offered}),
                         [](const ::testing::TestParamInfo<FocusRow> &info) { return std::string(info.param.name); });

} // namespace
