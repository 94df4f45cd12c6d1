/*
 * Asks the system and session buses whether the services the app relies on are present, and turns
 * each absent one into a warning line. The public check walks a fixed table in order, awaiting one
 * bus query at a time. Each entry is first tested for a current owner and then, if the bus may
 * start it on demand, for being activatable. logAtStart starts check without waiting on it and
 * logs whatever lines come back.
 */
#include "platform/MissingServices.h"

#include "base/Log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <QCoro/QCoroDBusPendingCall>

namespace kelvandrum::MissingServices {

namespace {

QDBusMessage busCall(const char *method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
}

// Any error reply, a timeout, or a reply with no arguments yields false, so the name is then
// treated as missing.
QCoro::Task<bool> hasOwner(QDBusConnection bus, QString name, int timeoutMs)
{
    QDBusMessage call = busCall("NameHasOwner");
    call << name;
    QDBusPendingCall pending = bus.asyncCall(call, timeoutMs);
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().toBool();
}

// A name the bus starts its service for at the first call counts as there.
QCoro::Task<bool> isActivatable(QDBusConnection bus, QString name, int timeoutMs)
{
    QDBusPendingCall pending = bus.asyncCall(busCall("ListActivatableNames"), timeoutMs);
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().toStringList().contains(name);
}

} // namespace

QCoro::Task<QStringList> check(QDBusConnection systemBus, QDBusConnection sessionBus, int callTimeoutMs)
{
    // One row per service. It holds the bus to ask, the well-known name, whether on-demand start
    // counts, and the warning used when the name is absent.
    struct Service {
        QDBusConnection bus;
        QString name;
        // Whether the bus starting it on demand counts: the mDNS daemon's client never asks for that.
        bool startable;
        QString line;
    };
    const Service services[] = {
        {systemBus, QStringLiteral("org.freedesktop.Avahi"), false,
         QStringLiteral("avahi-daemon is not running: the paired computer cannot be found, nor this one by it; "
                        "install the avahi-daemon package and start its service (sudo systemctl enable --now "
                        "avahi-daemon)")},
        {sessionBus, QStringLiteral("org.freedesktop.secrets"), true,
         QStringLiteral("no Secret Service on the session bus: the pairing key and the AI key cannot be kept; "
                        "install the gnome-keyring package (or another Secret Service) and log in again, or "
                        "start gnome-keyring-daemon")},
        {sessionBus, QStringLiteral("org.freedesktop.Notifications"), true,
         QStringLiteral("no notification server on the session bus: notices are not shown; start the desktop's "
                        "notification service, or install one such as the dunst or notification-daemon package")},
    };
    QStringList lines;
    for (const Service &service : services) {
        // The queries run one after another, each waiting up to callTimeoutMs. With the default of
        // 5000, a hung bus costs at most five calls: one for Avahi and two for each of the other
        // two services, about 25 seconds in all.
        if (co_await hasOwner(service.bus, service.name, callTimeoutMs))
            continue;
        // The short-circuit skips the ListActivatableNames call entirely for Avahi. The call is
        // also skipped for any name that already has an owner.
        if (service.startable && co_await isActivatable(service.bus, service.name, callTimeoutMs))
            continue;
        lines.append(service.line);
    }
    co_return lines;
}

void logAtStart(QDBusConnection systemBus, QDBusConnection sessionBus)
{
    // The application object is the context for the result callback. Start-up code carries on at
    // once, and the warnings appear only once every query has answered.
    QCoro::connect(check(std::move(systemBus), std::move(sessionBus)), QCoreApplication::instance(),
                   [](const QStringList &lines) {
                       for (const QString &line : lines)
                           qCWarning(lcApp, "%s", qUtf8Printable(line));
                   });
}

} // namespace kelvandrum::MissingServices
