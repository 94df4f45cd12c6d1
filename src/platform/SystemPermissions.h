#pragma once

#include "base/AppPermissions.h"

#include <QDBusConnection>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>

namespace kelvandrum {

class ScreenPermission;

// The app's permission checks, mapped to what Linux has:
// - screen recording: an X display answers and the screenshot tool is there (the screen permission);
// - local network: the mDNS daemon answers a browse of the screenshot service type (the probe);
// - notifications: a notification server owns org.freedesktop.Notifications on the session bus.
// Lives on the main thread; every check awaits without blocking it.
class SystemPermissions final : public QObject, public PermissionChecking
{
    Q_OBJECT
public:
    // Browses for the given seconds; gives whether the browse came up and never failed.
    using LocalNetworkProbe = std::function<QCoro::Task<bool>(double seconds)>;

    static constexpr double probeSeconds = 1.5;
    static constexpr int callTimeoutMs = 5000;

    SystemPermissions(ScreenPermission &screen, LocalNetworkProbe probe, bool runsFromAppBundle,
                      QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    QCoro::Task<PermissionStatus> status(AppPermission permission) override;
    void request(AppPermission permission) override;

private:
    QCoro::Task<PermissionStatus> localNetworkStatus();
    QCoro::Task<PermissionStatus> notificationsStatus();

    ScreenPermission &m_screen;
    LocalNetworkProbe m_probe;
    bool m_runsFromAppBundle;
    QDBusConnection m_bus;
    // Only a positive answer is kept, for the life of the object.
    bool m_localNetworkAllowed = false;
};

} // namespace kelvandrum
