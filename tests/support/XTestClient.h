#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace kelvandrum::test {

// Another X client on the test's display: types keys through XTEST as a keyboard would, and grabs
// keys on the root window as a competing program would.
class XTestClient
{
public:
    // X keycodes of the evdev keyboard that Xvfb has.
    static constexpr std::uint8_t controlKey = 37, shiftKey = 50, altKey = 64, superKey = 133, capsLockKey = 66,
                                  numLockKey = 77, aKey = 38, mKey = 58, f5Key = 71,
                                  escapeKey = 9, downKey = 116, returnKey = 36;

    XTestClient()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection) == 0)
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~XTestClient() { xcb_disconnect(m_connection); }
    XTestClient(const XTestClient &) = delete;
    XTestClient &operator=(const XTestClient &) = delete;

    bool isConnected() const { return xcb_connection_has_error(m_connection) == 0; }
    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    void key(std::uint8_t keycode, bool down)
    {
        xcb_test_fake_input(m_connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
    }
    // Holds the modifiers, presses and releases the key, lets go of the modifiers; waits until the
    // server has taken it all.
    void tap(std::initializer_list<std::uint8_t> modifiers, std::uint8_t keycode)
    {
        for (const std::uint8_t m : modifiers)
            key(m, true);
        key(keycode, true);
        key(keycode, false);
        for (const std::uint8_t m : modifiers)
            key(m, false);
        sync();
    }
    // A round trip: every request sent before has been handled by the server when it returns.
    void sync()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    // The window that has the keyboard focus as the server sees it now (a round trip). Qt may call
    // a window active before the window manager has moved the server's focus to it, and until then
    // typed keys go elsewhere.
    xcb_window_t inputFocus()
    {
        auto *reply = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_NONE);
        std::free(reply);
        return focus;
    }
    // The keyboard's modifier and lock state as the server sees it now.
    std::uint16_t modifierState()
    {
        auto *reply = xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
        const std::uint16_t mask = reply ? reply->mask : 0;
        std::free(reply);
        return mask;
    }
    // Grabs the key as another program would; gives the X error code, 0 when it was granted.
    int grabKey(std::uint8_t keycode, std::uint16_t modifiers)
    {
        const auto cookie = xcb_grab_key_checked(m_connection, 1, m_root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
        const int code = error ? error->error_code : 0;
        std::free(error);
        return code;
    }
    // Whether another client holds the keyboard grab (an open popup menu does); a grab this client
    // got to test it is let go at once.
    bool keyboardHeldByAnother()
    {
        auto *reply = xcb_grab_keyboard_reply(
            m_connection,
            xcb_grab_keyboard(m_connection, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
            sync();
        }
        std::free(reply);
        return held;
    }
    void ungrabKey(std::uint8_t keycode, std::uint16_t modifiers)
    {
        xcb_ungrab_key(m_connection, keycode, m_root, modifiers);
        sync();
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_NONE;
};

} // namespace kelvandrum::test
