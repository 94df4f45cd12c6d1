#include "platform/BonjourAdvertiser.h"

#include "platform/AvahiPoll.h"
#include "base/Log.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace kelvandrum {

// Avahi calls back from inside its own calls (even from avahi_client_new) and does not like being
// freed from there, so every reaction that frees Avahi objects or reaches user code is posted to
// the event loop first.
struct BonjourAdvertiser::Impl {
    BonjourAdvertiser *q = nullptr;
    BonjourService service;
    quint16 port = 0;
    QByteArray name;
    AvahiPoll poll;
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    bool started = false;
    bool established = false;
    bool waitingLogged = false;
    // After a failure of the client itself, a new one is tried after this long, doubling up to
    // lastRetryDelay; back to the first once the daemon runs.
    static constexpr std::chrono::milliseconds firstRetryDelay{1000};
    static constexpr std::chrono::milliseconds lastRetryDelay{30000};
    std::chrono::milliseconds retryDelay = firstRetryDelay;

    ~Impl() { freeClient(); }

    void freeClient()
    {
        // Freeing the client frees its entry group too.
        if (client)
            avahi_client_free(client);
        client = nullptr;
        group = nullptr;
    }

    void connectClient()
    {
        int error = 0;
        // NO_FAIL: when the daemon is not there yet, wait for it instead of failing, so a daemon
        // that starts later still gets the service.
        AvahiClient *made = avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, &Impl::clientCallback, this, &error);
        if (!made) {
            qCCritical(lcDiscovery, "could not advertise: %s", avahi_strerror(error));
            post([this] {
                // Before the signal, whose receiver may destroy this advertiser.
                retryLater();
                emitFailed();
            });
            return;
        }
        client = made;
    }

    // Advertising recovers by itself: the daemon (or its bus) may come back.
    void retryLater()
    {
        QTimer::singleShot(retryDelay, q, [this] {
            if (!client)
                connectClient();
        });
        retryDelay = std::min(retryDelay * 2, lastRetryDelay);
    }

    void post(std::function<void()> step)
    {
        QTimer::singleShot(0, q, std::move(step));
    }

    void emitFailed()
    {
        established = false;
        emit q->failed();
    }

    static void clientCallback(AvahiClient *c, AvahiClientState state, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->waitingLogged = false;
            self->retryDelay = firstRetryDelay;
            self->publish(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being (re)registered; the entry is added again once running.
            if (self->group)
                avahi_entry_group_reset(self->group);
            self->established = false;
            break;
        case AVAHI_CLIENT_CONNECTING:
            if (!self->waitingLogged) {
                self->waitingLogged = true;
                qCCritical(lcDiscovery, "could not advertise: %s", avahi_strerror(AVAHI_ERR_NO_DAEMON));
            }
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(c);
            self->established = false;
            if (error == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away: start over with a new client that waits for its return.
                self->post([self] {
                    self->freeClient();
                    self->connectClient();
                });
            } else {
                qCCritical(lcDiscovery, "could not advertise: %s", avahi_strerror(error));
                self->post([self] {
                    self->freeClient();
                    self->retryLater();
                    self->emitFailed();
                });
            }
            break;
        }
        }
    }

    void publish(AvahiClient *c)
    {
        if (!group) {
            group = avahi_entry_group_new(c, &Impl::groupCallback, this);
            if (!group) {
                fail(avahi_client_errno(c));
                return;
            }
        }
        if (!avahi_entry_group_is_empty(group))
            return;

        AvahiStringList *txt = nullptr;
        for (auto it = service.txt.cbegin(); it != service.txt.cend(); ++it)
            txt = avahi_string_list_add_pair(txt, it.key().toUtf8().constData(), it.value().toUtf8().constData());
        const QByteArray type = service.type.toUtf8();
        int result = AVAHI_OK;
        for (;;) {
            result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                          name.constData(), type.constData(), nullptr, nullptr, port, txt);
            if (result != AVAHI_ERR_COLLISION)
                break;
            renameAfterCollision();
        }
        avahi_string_list_free(txt);
        if (result == AVAHI_OK)
            result = avahi_entry_group_commit(group);
        if (result != AVAHI_OK)
            fail(result);
    }

    void renameAfterCollision()
    {
        // Readers go by the TXT record only, so another instance name changes nothing for them.
        char *other = avahi_alternative_service_name(name.constData());
        name = QByteArray(other);
        avahi_free(other);
    }

    void fail(int error)
    {
        qCCritical(lcDiscovery, "could not advertise: %s", avahi_strerror(error));
        established = false;
        post([this] { emitFailed(); });
    }

    static void groupCallback(AvahiEntryGroup *g, AvahiEntryGroupState state, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->post([self] {
                if (self->established)
                    return;
                self->established = true;
                emit self->q->established();
            });
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self->renameAfterCollision();
            self->post([self] {
                if (!self->group || !self->client)
                    return;
                avahi_entry_group_reset(self->group);
                self->publish(self->client);
            });
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail(avahi_client_errno(avahi_entry_group_get_client(g)));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }
};

BonjourAdvertiser::BonjourAdvertiser(BonjourService service, quint16 port, QObject *parent)
    : Advertisement(parent), d(std::make_unique<Impl>())
{
    d->q = this;
    d->service = std::move(service);
    d->port = port;
    d->name = d->service.name.toUtf8();
}

BonjourAdvertiser::~BonjourAdvertiser() = default;

void BonjourAdvertiser::start()
{
    if (d->started)
        return;
    d->started = true;
    d->connectClient();
}

bool BonjourAdvertiser::isEstablished() const
{
    return d->established;
}

std::unique_ptr<Advertisement> BonjourAdvertising::advertise(BonjourService service, quint16 port)
{
    auto advertiser = std::make_unique<BonjourAdvertiser>(std::move(service), port);
    advertiser->start();
    return advertiser;
}

} // namespace kelvandrum
