#include "platform/AvahiPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>

#include <avahi-common/watch.h>
#include <sys/time.h>

// The Avahi callbacks may free the very watch or time-out they are called for. Each object
// therefore notes that it is dispatching, and a free during dispatch only marks it; the object is
// deleted once its callback has returned. Notifiers and timers go through deleteLater because
// their own signal may still be on the stack.

struct AvahiWatch {
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    bool dispatching = false;
    bool freed = false;
};

struct AvahiTimeout {
    QTimer *timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    bool dispatching = false;
    bool freed = false;
};

namespace kelvandrum {

namespace {

void dispatchWatch(AvahiWatch *w, AvahiWatchEvent event)
{
    if (w->freed)
        return;
    w->dispatching = true;
    w->happened = event;
    w->callback(w, w->fd, event, w->userdata);
    w->happened = AvahiWatchEvent(0);
    w->dispatching = false;
    if (w->freed)
        delete w;
}

void watchUpdate(AvahiWatch *w, AvahiWatchEvent event)
{
    w->readNotifier->setEnabled((event & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR)) != 0);
    w->writeNotifier->setEnabled((event & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch *watchNew(const ::AvahiPoll *, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void *userdata)
{
    auto *w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    // Made disabled and enabled only for the events asked for: D-Bus keeps separate read and write
    // watches on one descriptor, and two enabled notifiers of one type on a descriptor clash.
    w->readNotifier = new QSocketNotifier(QSocketNotifier::Read);
    w->readNotifier->setSocket(fd);
    w->writeNotifier = new QSocketNotifier(QSocketNotifier::Write);
    w->writeNotifier->setSocket(fd);
    // A hang-up or error makes the descriptor readable for poll(); Avahi's D-Bus glue then reads
    // and sees the condition itself.
    QObject::connect(w->readNotifier, &QSocketNotifier::activated, w->readNotifier,
                     [w] { dispatchWatch(w, AVAHI_WATCH_IN); });
    QObject::connect(w->writeNotifier, &QSocketNotifier::activated, w->writeNotifier,
                     [w] { dispatchWatch(w, AVAHI_WATCH_OUT); });
    watchUpdate(w, event);
    return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch *w)
{
    return w->happened;
}

void watchFree(AvahiWatch *w)
{
    w->readNotifier->setEnabled(false);
    w->writeNotifier->setEnabled(false);
    w->readNotifier->disconnect();
    w->writeNotifier->disconnect();
    w->readNotifier->deleteLater();
    w->writeNotifier->deleteLater();
    w->readNotifier = nullptr;
    w->writeNotifier = nullptr;
    w->freed = true;
    if (!w->dispatching)
        delete w;
}

void timeoutUpdate(AvahiTimeout *t, const struct timeval *tv)
{
    t->timer->stop();
    if (!tv)
        return;
    // Avahi gives absolute wall-clock times (gettimeofday).
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const long long usec = (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1'000'000LL
                           + (static_cast<long long>(tv->tv_usec) - now.tv_usec);
    const long long msec = usec <= 0 ? 0 : (usec + 999) / 1000;
    t->timer->start(std::chrono::milliseconds(msec));
}

void dispatchTimeout(AvahiTimeout *t)
{
    if (t->freed)
        return;
    t->dispatching = true;
    t->callback(t, t->userdata);
    t->dispatching = false;
    if (t->freed)
        delete t;
}

AvahiTimeout *timeoutNew(const ::AvahiPoll *, const struct timeval *tv, AvahiTimeoutCallback callback, void *userdata)
{
    auto *t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = new QTimer;
    t->timer->setSingleShot(true);
    t->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] { dispatchTimeout(t); });
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout *t)
{
    t->timer->stop();
    t->timer->disconnect();
    t->timer->deleteLater();
    t->timer = nullptr;
    t->freed = true;
    if (!t->dispatching)
        delete t;
}

} // namespace

struct AvahiPoll::Impl {
    ::AvahiPoll api{};
};

AvahiPoll::AvahiPoll() : d(std::make_unique<Impl>())
{
    d->api.userdata = this;
    d->api.watch_new = watchNew;
    d->api.watch_update = watchUpdate;
    d->api.watch_get_events = watchGetEvents;
    d->api.watch_free = watchFree;
    d->api.timeout_new = timeoutNew;
    d->api.timeout_update = timeoutUpdate;
    d->api.timeout_free = timeoutFree;
}

AvahiPoll::~AvahiPoll() = default;

const ::AvahiPoll *AvahiPoll::api() const
{
    return &d->api;
}

} // namespace kelvandrum
