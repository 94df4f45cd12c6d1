#include "platform/GlobalShortcuts.h"

#include "base/KeyCodes.h"
#include "base/Log.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <utility>
#include <vector>

#include <xcb/xcb.h>
// The XKB header names a field "explicit", a C++ keyword.
#define explicit xkbExplicit
#include <xcb/xkb.h>
#undef explicit

namespace kelvandrum {

namespace {

// Keysyms looked up to find which modifier bit a key sets on this server.
constexpr xcb_keysym_t numLockSym = 0xff7f;
constexpr xcb_keysym_t altSyms[] = {0xffe9, 0xffea};
constexpr xcb_keysym_t superSyms[] = {0xffeb, 0xffec};

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

const char *actionName(ShortcutAction action)
{
    return action == ShortcutAction::takeScreenshot ? "takeScreenshot" : "getText";
}

} // namespace

struct GlobalShortcuts::Impl {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    std::unique_ptr<QSocketNotifier> notifier;

    // Modifier bits of this server, read before each registration. The usual values until then.
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = XCB_MOD_MASK_2;

    struct Grab {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        std::vector<std::uint16_t> variants;
    };
    // The key grabs held now, per action.
    QHash<ShortcutAction, Grab> registered;

    // Keys pressed and not yet released, and when each was last pressed. With detectable key
    // repeat the server sends a held key as more presses without releases in between, a few dozen
    // milliseconds apart: a press of a key that is down is a repeat. A release that went to another
    // client (which took the keyboard meanwhile) never comes; the time limit keeps that key from
    // counting as held for good.
    std::array<bool, 256> down{};
    std::array<xcb_timestamp_t, 256> pressedAt{};
    static constexpr xcb_timestamp_t repeatGapMs = 1000;

    bool usable() const { return connection && xcb_connection_has_error(connection) == 0; }

    void readModifierBits();
    std::uint16_t maskOf(const Shortcut::Modifiers &modifiers) const;
    std::vector<std::uint16_t> variantsOf(std::uint16_t modifiers) const;
    // Gives the X error code of the first refused grab, or 0 when every variant was grabbed.
    int grab(std::uint8_t keycode, const std::vector<std::uint16_t> &variants);
    void ungrab(std::uint8_t keycode, const std::vector<std::uint16_t> &variants);
    void sync();
    void detectKeyRepeat();
};

void GlobalShortcuts::Impl::detectKeyRepeat()
{
    const auto useCookie = xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
    XcbReply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(connection, useCookie, nullptr));
    if (!use || !use->supported)
        return;
    const auto flagsCookie = xcb_xkb_per_client_flags(
        connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
        XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
    std::free(xcb_xkb_per_client_flags_reply(connection, flagsCookie, nullptr));
}

void GlobalShortcuts::Impl::readModifierBits()
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_keycode_t first = setup->min_keycode;
    const std::uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    const auto mappingCookie = xcb_get_keyboard_mapping(connection, first, count);
    const auto modifierCookie = xcb_get_modifier_mapping(connection);
    XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(connection, mappingCookie, nullptr));
    XcbReply<xcb_get_modifier_mapping_reply_t> modifierMap(
        xcb_get_modifier_mapping_reply(connection, modifierCookie, nullptr));
    if (!mapping || !modifierMap)
        return;

    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    const auto keyHas = [&](xcb_keycode_t keycode, std::initializer_list<xcb_keysym_t> wanted) {
        if (keycode < first || keycode - first >= count)
            return false;
        for (int i = 0; i < perKey; ++i)
            for (const xcb_keysym_t sym : wanted)
                if (syms[(keycode - first) * perKey + i] == sym)
                    return true;
        return false;
    };

    const xcb_keycode_t *modKeys = xcb_get_modifier_mapping_keycodes(modifierMap.get());
    const int perModifier = modifierMap->keycodes_per_modifier;
    const auto bitOf = [&](std::initializer_list<xcb_keysym_t> wanted, std::uint16_t fallback) -> std::uint16_t {
        // Mod1 to Mod5 are modifiers 3 to 7; shift, lock and control are fixed.
        for (int modifier = 3; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                if (keyHas(modKeys[modifier * perModifier + i], wanted))
                    return std::uint16_t(1u << modifier);
        return fallback;
    };
    alt = bitOf({altSyms[0], altSyms[1]}, XCB_MOD_MASK_1);
    super = bitOf({superSyms[0], superSyms[1]}, XCB_MOD_MASK_4);
    // No Num Lock key at all: there is no state to grab around.
    numLock = bitOf({numLockSym}, 0);
}

std::uint16_t GlobalShortcuts::Impl::maskOf(const Shortcut::Modifiers &modifiers) const
{
    std::uint16_t mask = 0;
    if (modifiers.contains(Shortcut::Modifiers::control))
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers.contains(Shortcut::Modifiers::option))
        mask |= alt;
    if (modifiers.contains(Shortcut::Modifiers::shift))
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers.contains(Shortcut::Modifiers::command))
        mask |= super;
    return mask;
}

std::vector<std::uint16_t> GlobalShortcuts::Impl::variantsOf(std::uint16_t modifiers) const
{
    std::vector<std::uint16_t> variants{modifiers, std::uint16_t(modifiers | XCB_MOD_MASK_LOCK)};
    if (numLock != 0 && (modifiers & numLock) == 0) {
        variants.push_back(modifiers | numLock);
        variants.push_back(modifiers | numLock | XCB_MOD_MASK_LOCK);
    }
    return variants;
}

int GlobalShortcuts::Impl::grab(std::uint8_t keycode, const std::vector<std::uint16_t> &variants)
{
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(variants.size());
    for (const std::uint16_t modifiers : variants)
        cookies.push_back(xcb_grab_key_checked(connection, 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    int status = 0;
    std::vector<std::uint16_t> held;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookies[i]));
        if (error) {
            if (status == 0)
                status = error->error_code;
        } else {
            held.push_back(variants[i]);
        }
    }
    // A half-held shortcut would fire only in some lock states: let go of it entirely.
    if (status != 0)
        ungrab(keycode, held);
    return status;
}

void GlobalShortcuts::Impl::ungrab(std::uint8_t keycode, const std::vector<std::uint16_t> &variants)
{
    for (const std::uint16_t modifiers : variants)
        xcb_ungrab_key(connection, keycode, root, modifiers);
}

void GlobalShortcuts::Impl::sync()
{
    // Requests of different clients have no order among them: after this round trip the server has
    // carried out ours, so a key let go of is free for the next client that asks.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

GlobalShortcuts::GlobalShortcuts(OnPress onPress, QString display, QObject *parent)
    : QObject(parent)
    , m_onPress(std::move(onPress))
    , d(std::make_unique<Impl>())
{
    const QByteArray name = QFile::encodeName(display);
    int screenNumber = 0;
    d->connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (const int status = xcb_connection_has_error(d->connection)) {
        qCCritical(lcShortcut, "could not install the hot key handler, status %d", status);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(d->connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    d->root = screens.data ? screens.data->root : XCB_NONE;
    d->detectKeyRepeat();
    d->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(d->connection), QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, &GlobalShortcuts::readEvents);
}

GlobalShortcuts::~GlobalShortcuts()
{
    if (d->usable())
        unregisterAll();
    d->notifier.reset();
    if (d->connection)
        xcb_disconnect(d->connection);
}

QList<ShortcutAction> GlobalShortcuts::apply(const ShortcutMap &wanted)
{
    m_wanted = wanted;
    registerWanted();
    return m_refused;
}

void GlobalShortcuts::pause()
{
    unregisterAll();
    qCInfo(lcShortcut, "paused");
}

void GlobalShortcuts::resume()
{
    registerWanted();
    qCInfo(lcShortcut, "resumed");
}

QList<ShortcutAction> GlobalShortcuts::refused() const
{
    return m_refused;
}

void GlobalShortcuts::registerWanted()
{
    unregisterAll();
    QList<ShortcutAction> refusedNow;
    if (d->usable())
        d->readModifierBits();
    for (const ShortcutAction action : ShortcutActions::allCases) {
        const auto found = m_wanted.constFind(action);
        if (found == m_wanted.cend())
            continue;
        const auto keycode = KeyCodes::xKeycode(found->keyCode);
        // Status 0: nothing reached the X server (no display, or a key that has no X keycode).
        int status = 0;
        if (d->usable() && keycode) {
            Impl::Grab grab{*keycode, d->maskOf(found->modifiers), {}};
            grab.variants = d->variantsOf(grab.modifiers);
            status = d->grab(grab.keycode, grab.variants);
            if (status == 0) {
                d->registered.insert(action, std::move(grab));
                qCInfo(lcShortcut, "registered %s", actionName(action));
                continue;
            }
        }
        refusedNow.append(action);
        qCCritical(lcShortcut, "refused %s, status %d", actionName(action), status);
    }
    m_refused = refusedNow;
    // Waiting for the grab replies may have queued events inside XCB that the socket no longer
    // signals: read them on the next pass of the event loop.
    if (d->usable())
        QMetaObject::invokeMethod(this, &GlobalShortcuts::readEvents, Qt::QueuedConnection);
}

void GlobalShortcuts::unregisterAll()
{
    if (d->usable() && !d->registered.isEmpty()) {
        for (const Impl::Grab &grab : std::as_const(d->registered))
            d->ungrab(grab.keycode, grab.variants);
        d->sync();
    }
    d->registered.clear();
}

void GlobalShortcuts::readEvents()
{
    if (!d->connection)
        return;
    QPointer<GlobalShortcuts> self(this);
    while (xcb_generic_event_t *raw = xcb_poll_for_event(d->connection)) {
        XcbReply<xcb_generic_event_t> event(raw);
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            d->down[reinterpret_cast<const xcb_key_release_event_t *>(event.get())->detail] = false;
            continue;
        }
        if (type != XCB_KEY_PRESS)
            continue;
        const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event.get());
        const bool repeat =
            d->down[press->detail] && xcb_timestamp_t(press->time - d->pressedAt[press->detail]) < Impl::repeatGapMs;
        d->down[press->detail] = true;
        d->pressedAt[press->detail] = press->time;
        if (press->event != d->root || repeat)
            continue;
        // The lock keys and the mouse buttons do not take part in the match.
        const std::uint16_t modifiers = press->state
            & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3
               | XCB_MOD_MASK_4 | XCB_MOD_MASK_5)
            & ~d->numLock;
        for (const ShortcutAction action : ShortcutActions::allCases) {
            const auto found = d->registered.constFind(action);
            if (found == d->registered.cend() || found->keycode != press->detail || found->modifiers != modifiers)
                continue;
            qCInfo(lcShortcut, "pressed %s", actionName(action));
            m_onPress(action);
            break;
        }
        // The handler may have ended this object (an uninstall that quits).
        if (!self)
            return;
    }
    if (const int status = xcb_connection_has_error(d->connection)) {
        if (d->notifier && d->notifier->isEnabled()) {
            d->notifier->setEnabled(false);
            qCCritical(lcShortcut, "lost the X display, status %d", status);
        }
    }
}

} // namespace kelvandrum
