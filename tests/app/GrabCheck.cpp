// Says whether another client could grab the pointer and the keyboard of the display now, as a
// program started after a screenshot tool would try: exits 0 when both grabs were granted (and
// lets them go at once), 1 when one is held by another client, 2 when the display cannot be
// reached.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "grab-check: no display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto *pointer = xcb_grab_pointer_reply(
        connection,
        xcb_grab_pointer(connection, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                         XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    auto *keyboard = xcb_grab_keyboard_reply(
        connection, xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const int pointerStatus = pointer ? pointer->status : -1;
    const int keyboardStatus = keyboard ? keyboard->status : -1;
    std::free(pointer);
    std::free(keyboard);
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
    xcb_disconnect(connection);
    std::printf("pointer %d keyboard %d\n", pointerStatus, keyboardStatus);
    return pointerStatus == XCB_GRAB_STATUS_SUCCESS && keyboardStatus == XCB_GRAB_STATUS_SUCCESS ? 0 : 1;
}
