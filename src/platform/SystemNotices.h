#pragma once

#include "base/OutputPorts.h"

#include <QDBusConnection>
#include <QObject>

namespace kelvandrum {

// The notice port over the desktop's notification server (org.freedesktop.Notifications on the
// session bus). Every D-Bus call is asynchronous with a time limit; failures are logged and
// swallowed. Lives on the main thread; calls from other threads hop to it.
class SystemNotices final : public QObject, public NoticePort
{
    Q_OBJECT
public:
    // Outside the installed copy notices are neither shown nor asked for.
    explicit SystemNotices(bool runsFromAppBundle, QDBusConnection bus = QDBusConnection::sessionBus(),
                           QObject *parent = nullptr);

    // The title goes as it is; the body is escaped when the server reads markup in bodies, so that
    // a peer's name or a read text shows literally.
    void show(const Notice &notice) override;
    // For a program about to exit with no event loop: shows a notice with this title and no body,
    // waiting up to callTimeoutMs for the server to take it. Outside the installed copy, nothing.
    void showBeforeExit(const QString &title);
    // There is nothing to grant on Linux: logs whether a notification server is there to show
    // notices.
    void requestPermission();
    // Withdraws the notices this object has shown, where the server still shows them
    // (CloseNotification). Nothing is logged.
    void removeDelivered();

    // The icon a notice names: the installed icon file when it is found in the data folders, else
    // the icon's name in the theme.
    static QString appIcon();

    // The body as markup-reading servers need it: &, < and > escaped.
    static QString escapedBody(const QString &text);

    static constexpr int callTimeoutMs = 5000;

private Q_SLOTS:
    // The server's NotificationClosed: the notice went (expired, dismissed or withdrawn).
    void forget(uint id);

private:
    void post(const Notice &notice);

    bool m_runsFromAppBundle;
    QDBusConnection m_bus;
    QList<uint> m_delivered; // the server's ids of the notices it still shows

};

} // namespace kelvandrum
