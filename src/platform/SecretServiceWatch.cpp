/*
 * Forwards three D-Bus events to KeyAccessWatch's mayBeReadable signal through the single changed
 * slot: the Secret Service name registering on the session bus, and its CollectionCreated and
 * CollectionChanged signals.
 */
#include "platform/SecretServiceWatch.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace kelvandrum {

namespace {

constexpr char serviceName[] = "org.freedesktop.secrets";
constexpr char servicePath[] = "/org/freedesktop/secrets";
constexpr char serviceInterface[] = "org.freedesktop.Secret.Service";

} // namespace

struct SecretServiceWatch::Impl {
    QDBusServiceWatcher *appeared = nullptr;
};

SecretServiceWatch::SecretServiceWatch(QObject *parent)
    : KeyAccessWatch(parent)
    , d(std::make_unique<Impl>())
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus neither the watcher nor the signal matches are set up, so d->appeared
    // stays null.
    if (!bus.isConnected())
        return;
    // Parented to this, so Qt deletes the watcher with the object. Impl only keeps the pointer.
    d->appeared = new QDBusServiceWatcher(QString::fromLatin1(serviceName), bus,
                                          QDBusServiceWatcher::WatchForRegistration, this);
    connect(d->appeared, &QDBusServiceWatcher::serviceRegistered, this, &SecretServiceWatch::changed);
    // The service tells of a collection made, or changed (locked or unlocked among others).
    for (const char *signal : {"CollectionCreated", "CollectionChanged"}) {
        // This string-based connect relies on changed being declared as a slot in the header.
        bus.connect(QString::fromLatin1(serviceName), QString::fromLatin1(servicePath),
                    QString::fromLatin1(serviceInterface), QString::fromLatin1(signal), this, SLOT(changed()));
    }
}

SecretServiceWatch::~SecretServiceWatch() = default;

void SecretServiceWatch::changed()
{
    Q_EMIT mayBeReadable();
}

} // namespace kelvandrum
