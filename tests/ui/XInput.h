#pragma once

#include "XTestClient.h"
#include "TestAsync.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

// Input as a person gives it, through XTEST on the test's display: keys typed into the window that
// has the focus, and pointer moves and clicks at screen positions.
namespace kelvandrum::test {

// X keycodes of the evdev keyboard that Xvfb has.
inline constexpr std::uint8_t returnKey = 36, escapeKey = 9, deleteKey = 119, spaceKey = 65, cKey = 54;

inline std::uint8_t keycodeOf(QChar c)
{
    if (c == QLatin1Char(' '))
        return spaceKey;
    if (c == QLatin1Char('0'))
        return 19;
    if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
        return std::uint8_t(10 + (c.unicode() - '1'));
    return 0;
}

// Types digits and spaces, one key press each.
inline void typeText(XTestClient &keys, const QString &text)
{
    for (const QChar c : text)
        keys.tap({}, keycodeOf(c));
}

inline void pointerTo(XTestClient &x, QPoint global)
{
    xcb_test_fake_input(x.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(), std::int16_t(global.x()),
                        std::int16_t(global.y()), 0);
    x.sync();
}

inline void click(XTestClient &x, QPoint global, int times = 1)
{
    pointerTo(x, global);
    for (int i = 0; i < times; ++i) {
        xcb_test_fake_input(x.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(x.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        x.sync();
    }
}

// Waits until the server gives the window's keys to it: Qt calls a window active before the
// window manager has moved the server's focus there, and keys typed meanwhile are lost.
inline bool serverFocusOn(XTestClient &x, const QWidget &window)
{
    return spinUntil([&] { return x.inputFocus() == xcb_window_t(window.winId()); });
}

// Shows the window and waits until it is on screen with the keyboard focus, in Qt and on the server.
inline bool showFocused(QWidget &window)
{
    window.show();
    window.raise();
    window.activateWindow();
    if (!spinUntil([&] { return window.isActiveWindow() && window.isVisible(); }))
        return false;
    XTestClient x;
    return x.isConnected() && serverFocusOn(x, window);
}

} // namespace kelvandrum::test
