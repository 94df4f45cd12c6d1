#include "platform/SystemFocus.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <xcb/xcb.h>

namespace kelvandrum {

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeDeleter>;

} // namespace

// The handlers of running watches. Shared with the stop functions, which may outlive the adapter.
// Main thread only.
struct ActivationWatchers {
    std::uint64_t nextID = 1;
    std::map<std::uint64_t, FocusKeeping::ActivationHandler> handlers;
};

struct SystemFocus::Impl {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    std::unique_ptr<QSocketNotifier> notifier;
    std::shared_ptr<ActivationWatchers> watchers = std::make_shared<ActivationWatchers>();

    xcb_atom_t activeWindow = XCB_NONE, wmPid = XCB_NONE, clientListStacking = XCB_NONE, windowType = XCB_NONE,
               typeNormal = XCB_NONE, typeDialog = XCB_NONE, wmState = XCB_NONE, skipTaskbar = XCB_NONE;

    bool usable() const { return connection && xcb_connection_has_error(connection) == 0; }
    void internAtoms();
    PropertyReply property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t longs = 1024);
    std::optional<xcb_window_t> active();
    std::optional<FrontApp> appOf(xcb_window_t window);
};

void SystemFocus::Impl::internAtoms()
{
    const char *names[] = {"_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_CLIENT_LIST_STACKING", "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE",
                           "_NET_WM_STATE_SKIP_TASKBAR"};
    xcb_atom_t *targets[] = {&activeWindow, &wmPid, &clientListStacking, &windowType,
                             &typeNormal, &typeDialog, &wmState, &skipTaskbar};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(names[i])), names[i]);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        *targets[i] = reply ? reply->atom : XCB_NONE;
    }
}

PropertyReply SystemFocus::Impl::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t longs)
{
    PropertyReply reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, longs), nullptr));
    if (reply && (reply->type != type || reply->format == 0))
        reply.reset();
    return reply;
}

std::optional<xcb_window_t> SystemFocus::Impl::active()
{
    const PropertyReply reply = property(root, activeWindow, XCB_ATOM_WINDOW, 1);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    const xcb_window_t window = *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
    if (window == XCB_NONE)
        return std::nullopt;
    return window;
}

std::optional<FrontApp> SystemFocus::Impl::appOf(xcb_window_t window)
{
    // Sent together, answered together: one wait for all four.
    const auto pidCookie = xcb_get_property(connection, 0, window, wmPid, XCB_ATOM_CARDINAL, 0, 1);
    const auto classCookie = xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    const auto typeCookie = xcb_get_property(connection, 0, window, windowType, XCB_ATOM_ATOM, 0, 32);
    const auto stateCookie = xcb_get_property(connection, 0, window, wmState, XCB_ATOM_ATOM, 0, 32);
    PropertyReply pid(xcb_get_property_reply(connection, pidCookie, nullptr));
    PropertyReply wmClass(xcb_get_property_reply(connection, classCookie, nullptr));
    PropertyReply types(xcb_get_property_reply(connection, typeCookie, nullptr));
    PropertyReply states(xcb_get_property_reply(connection, stateCookie, nullptr));

    // Without the owner's process id the window cannot be tied to an application, nor found again.
    if (!pid || pid->type != XCB_ATOM_CARDINAL || pid->format != 32 || xcb_get_property_value_length(pid.get()) < 4)
        return std::nullopt;
    FrontApp app;
    app.processID = qint32(*static_cast<const std::uint32_t *>(xcb_get_property_value(pid.get())));

    // WM_CLASS holds the instance name and then the class name, each ending in a zero byte; the
    // class name is the application's name as desktops show it.
    if (wmClass && wmClass->type == XCB_ATOM_STRING && wmClass->format == 8) {
        const QByteArray raw(static_cast<const char *>(xcb_get_property_value(wmClass.get())),
                             xcb_get_property_value_length(wmClass.get()));
        const QList<QByteArray> parts = raw.split('\0');
        const QByteArray name = parts.value(1).isEmpty() ? parts.value(0) : parts.value(1);
        app.name = QString::fromUtf8(name);
    }
    if (app.name.isEmpty())
        app.name = QStringLiteral("unknown");

    // An ordinary window: normal or dialog type (a window without a type is normal), and not kept out
    // of the task bar.
    bool regular = true;
    if (types && types->type == XCB_ATOM_ATOM && types->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(types.get()));
        const int count = xcb_get_property_value_length(types.get()) / 4;
        // The first type this adapter knows decides; the list is in order of preference.
        if (count > 0)
            regular = atoms[0] == typeNormal || atoms[0] == typeDialog;
    }
    if (states && states->type == XCB_ATOM_ATOM && states->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(states.get()));
        const int count = xcb_get_property_value_length(states.get()) / 4;
        for (int i = 0; i < count; ++i)
            if (atoms[i] == skipTaskbar)
                regular = false;
    }
    app.isRegularApp = regular;
    return app;
}

SystemFocus::SystemFocus(QString display, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>())
{
    const QByteArray name = QFile::encodeName(display);
    int screenNumber = 0;
    d->connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (!d->usable())
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(d->connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    d->root = screens.data ? screens.data->root : XCB_NONE;
    d->internAtoms();
    // Property changes of the root window carry the activations. Each client has a mask of its own.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(d->connection, d->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(d->connection);
    d->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(d->connection), QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, &SystemFocus::readEvents);
}

SystemFocus::~SystemFocus()
{
    d->notifier.reset();
    if (d->connection)
        xcb_disconnect(d->connection);
}

std::optional<FrontApp> SystemFocus::frontmost()
{
    if (!d->usable())
        return std::nullopt;
    const auto window = d->active();
    auto app = window ? d->appOf(*window) : std::nullopt;
    // Replies waited for above may have queued events that the socket no longer signals.
    QMetaObject::invokeMethod(this, &SystemFocus::readEvents, Qt::QueuedConnection);
    return app;
}

void SystemFocus::giveFocusBack(const FrontApp &app)
{
    if (!d->usable())
        return;
    // The window manager's stacking list runs from bottom to top: the first window of the
    // application from the top is the one the user last had in front.
    const PropertyReply list = d->property(d->root, d->clientListStacking, XCB_ATOM_WINDOW);
    std::optional<xcb_window_t> found;
    if (list && list->format == 32) {
        const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(list.get()));
        const int count = xcb_get_property_value_length(list.get()) / 4;
        std::vector<xcb_get_property_cookie_t> cookies;
        cookies.reserve(count);
        for (int i = 0; i < count; ++i)
            cookies.push_back(xcb_get_property(d->connection, 0, windows[i], d->wmPid, XCB_ATOM_CARDINAL, 0, 1));
        for (int i = count - 1; i >= 0; --i) {
            PropertyReply pid(xcb_get_property_reply(d->connection, cookies[i], nullptr));
            if (!found && pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4
                && qint32(*static_cast<const std::uint32_t *>(xcb_get_property_value(pid.get()))) == app.processID)
                found = windows[i];
        }
    }
    QMetaObject::invokeMethod(this, &SystemFocus::readEvents, Qt::QueuedConnection);
    // An application that has gone away is silently not activated.
    if (!found)
        return;
    // Source 2 ("pager"): a request on the user's behalf, which window managers carry out instead of
    // only marking the window as wanting attention.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *found;
    message.type = d->activeWindow;
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(d->connection, 0, d->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(d->connection);
}

FocusKeeping::StopFunction SystemFocus::observeActivations(ActivationHandler handler)
{
    const std::uint64_t id = d->watchers->nextID++;
    d->watchers->handlers.emplace(id, std::move(handler));
    const std::weak_ptr<ActivationWatchers> weak = d->watchers;
    return [weak, id] {
        if (const auto watchers = weak.lock())
            watchers->handlers.erase(id);
    };
}

void SystemFocus::readEvents()
{
    if (!d->connection)
        return;
    bool activated = false;
    while (xcb_generic_event_t *raw = xcb_poll_for_event(d->connection)) {
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(raw);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            continue;
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
        if (notify->window == d->root && notify->atom == d->activeWindow)
            activated = true;
    }
    if (xcb_connection_has_error(d->connection)) {
        if (d->notifier)
            d->notifier->setEnabled(false);
        return;
    }
    if (!activated)
        return;
    // Several changes read at once make one report of the window in front now.
    const auto window = d->active();
    const auto app = window ? d->appOf(*window) : std::nullopt;
    QMetaObject::invokeMethod(this, &SystemFocus::readEvents, Qt::QueuedConnection);
    if (!app)
        return;
    // Handlers may start or stop watches: call a copy, and skip any stopped meanwhile.
    std::vector<std::uint64_t> ids;
    for (const auto &entry : d->watchers->handlers)
        ids.push_back(entry.first);
    QPointer<SystemFocus> self(this);
    for (const std::uint64_t id : ids) {
        const auto found = d->watchers->handlers.find(id);
        if (found == d->watchers->handlers.end())
            continue;
        const ActivationHandler handler = found->second;
        handler(*app);
        if (!self)
            return;
    }
}

} // namespace kelvandrum
