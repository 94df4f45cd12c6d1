#include "platform/BonjourAdvertiser.h"

#include "platform/AvahiLibrary.h"
#include "platform/AvahiPoll.h"
#include "base/Log.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>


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
            avahi().clientFree(client);
        client = nullptr;
        group = nullptr;
    }

    void connectClient()
    {
        int error = AVAHI_ERR_FAILURE;
        // NO_FAIL: when the daemon is not there yet, wait for it instead of failing, so a daemon
        // that starts later still gets the service. Without the library no client can be made.
        const AvahiCalls *calls = avahiCalls();
        AvahiClient *made =
            calls ? calls->clientNew(poll.api(), AVAHI_CLIENT_NO_FAIL, &Impl::clientCallback, this, &error) : nullptr;
        if (!made) {
            qCCritical(lcDiscovery, "could not advertise: %s", avahiErrorText(error).constData());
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
                avahi().groupReset(self->group);
            self->established = false;
            break;
        case AVAHI_CLIENT_CONNECTING:
            if (!self->waitingLogged) {
                self->waitingLogged = true;
                qCCritical(lcDiscovery, "could not advertise: %s", avahiErrorText(AVAHI_ERR_NO_DAEMON).constData());
            }
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi().clientErrno(c);
            self->established = false;
            if (error == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away: start over with a new client that waits for its return.
                self->post([self] {
                    self->freeClient();
                    self->connectClient();
                });
            } else {
                qCCritical(lcDiscovery, "could not advertise: %s", avahiErrorText(error).constData());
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
            group = avahi().groupNew(c, &Impl::groupCallback, this);
            if (!group) {
                fail(avahi().clientErrno(c));
                return;
            }
        }
        if (!avahi().groupIsEmpty(group))
            return;

        AvahiStringList *txt = nullptr;
        for (auto it = service.txt.cbegin(); it != service.txt.cend(); ++it)
            txt = avahi().listAddPair(txt, it.key().toUtf8().constData(), it.value().toUtf8().constData());
        const QByteArray type = service.type.toUtf8();
        int result = AVAHI_OK;
        for (;;) {
            result = avahi().groupAddService(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                             name.constData(), type.constData(), nullptr, nullptr, port, txt);
            if (result != AVAHI_ERR_COLLISION)
                break;
            renameAfterCollision();
        }
        avahi().listFree(txt);
        if (result == AVAHI_OK)
            result = avahi().groupCommit(group);
        if (result != AVAHI_OK)
            fail(result);
    }

    void renameAfterCollision()
    {
        // Readers go by the TXT record only, so another instance name changes nothing for them.
        char *other = avahi().alternativeServiceName(name.constData());
        name = QByteArray(other);
        avahi().freeMemory(other);
    }

    void fail(int error)
    {
        qCCritical(lcDiscovery, "could not advertise: %s", avahiErrorText(error).constData());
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
                avahi().groupReset(self->group);
                self->publish(self->client);
            });
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail(avahi().clientErrno(avahi().groupClient(g)));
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
