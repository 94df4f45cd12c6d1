/*
 * Answers and requests the app's permissions. Screen recording goes to ScreenPermission, local
 * network to the injected probe given probeSeconds, and notifications to whether a notification
 * server owns its name on the bus. status is a coroutine that awaits the answer, while request
 * only starts the work and drops the answer. A local network success is kept for the object's
 * lifetime, so later status calls skip the probe.
 */
#include "platform/SystemPermissions.h"

#include "base/Log.h"
#include "platform/SystemNotices.h"
#include "shots/ScreenPermission.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QPointer>

#include <QCoro/QCoroDBusPendingReply>

namespace kelvandrum {

SystemPermissions::SystemPermissions(ScreenPermission &screen, LocalNetworkProbe probe, bool runsFromAppBundle,
                                     QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_screen(screen)
    , m_probe(std::move(probe))
    , m_runsFromAppBundle(runsFromAppBundle)
    , m_bus(std::move(bus))
{
}

QCoro::Task<PermissionStatus> SystemPermissions::status(AppPermission permission)
{
    switch (permission) {
    case AppPermission::screenRecording: {
        const bool allowed = co_await m_screen.isAllowed();
        co_return allowed ? PermissionStatus::allowed : PermissionStatus::missing;
    }
    case AppPermission::localNetwork: {
        const PermissionStatus result = co_await localNetworkStatus();
        co_return result;
    }
    case AppPermission::notifications: {
        const PermissionStatus result = co_await notificationsStatus();
        co_return result;
    }
    }
    // Reached only for a value outside the listed cases; it counts as missing.
    co_return PermissionStatus::missing;
}

QCoro::Task<PermissionStatus> SystemPermissions::localNetworkStatus()
{
    // Only a success is remembered; after a failure, each status call runs the probe again.
    if (m_localNetworkAllowed)
        co_return PermissionStatus::allowed;
    if (!m_probe)
        co_return PermissionStatus::missing;
    // The object may be destroyed during the wait; the guard then returns missing without touching
    // any member.
    QPointer<SystemPermissions> self(this);
    // A local copy keeps the probe alive across the wait even if the object goes away.
    const LocalNetworkProbe probe = m_probe;
    const bool allowed = co_await probe(probeSeconds);
    if (!self)
        co_return PermissionStatus::missing;
    if (allowed)
        m_localNetworkAllowed = true;
    co_return allowed ? PermissionStatus::allowed : PermissionStatus::missing;
}

QCoro::Task<PermissionStatus> SystemPermissions::notificationsStatus()
{
    // Outside the installed copy notices are never shown, so they never count as allowed.
    if (!m_runsFromAppBundle)
        co_return PermissionStatus::missing;
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << QStringLiteral("org.freedesktop.Notifications");
    const QDBusPendingReply<bool> pending = m_bus.asyncCall(hasOwner, callTimeoutMs);
    const QDBusPendingReply<bool> reply = co_await pending;
    // A bus error or timeout counts as missing, the same as a name with no owner.
    co_return !reply.isError() && reply.value() ? PermissionStatus::allowed : PermissionStatus::missing;
}

void SystemPermissions::request(AppPermission permission)
{
    qCInfo(lcApp, "asking macOS for %s", qUtf8Printable(AppPermissions::rawValue(permission)));
    switch (permission) {
    case AppPermission::screenRecording: {
        // Nothing to grant on X11; the request only reports. Its answer is not used.
        QCoro::connect(m_screen.request(), this, [](bool) {});
        return;
    }
    case AppPermission::localNetwork: {
        // The answer does not count as a check: only status() remembers a success.
        if (m_probe)
            QCoro::connect(m_probe(probeSeconds), this, [](bool) {});
        return;
    }
    case AppPermission::notifications: {
        // The temporary is destroyed at the end of this statement; that is harmless because
        // requestPermission ties its wait to the application object, not to itself.
        SystemNotices(m_runsFromAppBundle, m_bus).requestPermission();
        return;
    }
    }
}

} // namespace kelvandrum
