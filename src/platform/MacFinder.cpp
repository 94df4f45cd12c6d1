#include "platform/MacFinder.h"

#include "platform/AvahiLibrary.h"
#include "platform/AvahiPoll.h"
#include "link/FoundMacs.h"
#include "base/Log.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>


namespace kelvandrum {

namespace {

// Whether this computer has an address of the protocol on the interface: where it has none, no
// result comes over that protocol.
bool hasAddress(AvahiIfIndex interface, AvahiProtocol protocol)
{
    const QAbstractSocket::NetworkLayerProtocol wanted =
        protocol == AVAHI_PROTO_INET ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
    const QList<QNetworkAddressEntry> entries = QNetworkInterface::interfaceFromIndex(interface).addressEntries();
    return std::any_of(entries.begin(), entries.end(),
                       [wanted](const QNetworkAddressEntry &entry) { return entry.ip().protocol() == wanted; });
}

std::chrono::milliseconds millisecondsOf(double seconds)
{
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

Endpoint endpointOf(AvahiIfIndex interface, const AvahiAddress *address, quint16 port)
{
    Endpoint endpoint;
    endpoint.port = port;
    if (address->proto == AVAHI_PROTO_INET) {
        endpoint.host = QHostAddress(qFromBigEndian<quint32>(address->data.ipv4.address));
    } else if (address->proto == AVAHI_PROTO_INET6) {
        endpoint.host = QHostAddress(address->data.ipv6.address);
        // A link-local address means nothing without the interface it was seen on.
        if (endpoint.host.isLinkLocal() && interface > 0) {
            QString name = QNetworkInterface::interfaceNameFromIndex(interface);
            endpoint.host.setScopeId(name.isEmpty() ? QString::number(interface) : name);
        }
    }
    return endpoint;
}

QList<QByteArray> txtStrings(AvahiStringList *list)
{
    QList<QByteArray> strings;
    for (AvahiStringList *item = list; item; item = avahi().listNext(item))
        strings.append(QByteArray(reinterpret_cast<const char *>(avahi().listText(item)),
                                  qsizetype(avahi().listSize(item))));
    return strings;
}

// One browser of one service type with its own client, resolving each result for its address and
// TXT record. Reports go out from the event loop, never from inside an Avahi callback, so their
// receivers may delete this object (with deleteLater while a report is being delivered).
//
// A one-shot browse (a search) fails at once without a daemon. A lasting one (a watch) outlives the
// daemon instead: it waits for a daemon that is not there yet, and when the daemon goes away or
// the browse fails it reports that nothing is seen and starts over with a new client, which
// browses again as soon as the daemon is back.
class Browse final : public QObject
{
    Q_OBJECT
public:
    enum class Lifetime { oneShot, lasting };

    Browse(const QString &type, Lifetime lifetime) : m_type(type.toUtf8()), m_lasting(lifetime == Lifetime::lasting)
    {
        connectClient();
    }

    ~Browse() override { freeAvahi(); }

    // The resolved results in the order they were first seen.
    QList<BrowseEntry> entries() const
    {
        QList<BrowseEntry> list;
        for (const auto &result : results) {
            if (result->entry)
                list.append(*result->entry);
        }
        return list;
    }

    // True once the daemon has given what it knows and every result has been resolved or failed.
    bool complete() const
    {
        return allForNow && std::all_of(results.begin(), results.end(), [](const auto &r) { return r->answered; });
    }

    // True once every service resolved under this id has also been answered over the other
    // protocol on the same interface, where this computer has an address of that protocol: a
    // computer has an address of each kind, one per resolution.
    bool answeredOnBothProtocols(const QString &id) const
    {
        bool any = false;
        for (const auto &result : results) {
            if (!result->entry || result->entry->txt.value(QStringLiteral("id")) != id)
                continue;
            any = true;
            const AvahiProtocol other = result->protocol == AVAHI_PROTO_INET ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
            const auto twin = findResult(result->interface, other, result->name.constData(), result->domain.constData());
            if (twin != results.end() ? !(*twin)->answered : hasAddress(result->interface, other))
                return false;
        }
        return any;
    }

    // True while a change is being reported: the browse may not be deleted then.
    bool reporting = false;

signals:
    void changed();
    void failed();

private:
    struct Result {
        Browse *owner = nullptr;
        AvahiIfIndex interface = AVAHI_IF_UNSPEC;
        AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
        QByteArray name;
        QByteArray domain;
        AvahiServiceResolver *resolver = nullptr;
        std::optional<BrowseEntry> entry;
        bool answered = false;
    };

    // How long a lasting browse waits before it starts over after a failure other than the
    // daemon going away (for which the new client itself waits): doubling from the first to the
    // last, back to the first once browsing works again.
    static constexpr std::chrono::milliseconds firstRetryDelay{1000};
    static constexpr std::chrono::milliseconds lastRetryDelay{30000};
    std::chrono::milliseconds retryDelay = firstRetryDelay;

    void connectClient()
    {
        int error = AVAHI_ERR_FAILURE;
        // A lasting browse's client waits for a missing daemon instead of failing. Without the
        // library no client can be made: that fails like a client that could not be made.
        const AvahiCalls *calls = avahiCalls();
        client = calls ? calls->clientNew(poll.api(), m_lasting ? AVAHI_CLIENT_NO_FAIL : AvahiClientFlags(0),
                                          &Browse::clientCallback, this, &error)
                       : nullptr;
        if (!client) {
            fail(error);
            return;
        }
        if (avahi().clientState(client) != AVAHI_CLIENT_CONNECTING)
            startBrowser();
    }

    void startBrowser()
    {
        if (browser || !client || dead)
            return;
        browser = avahi().browserNew(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, m_type.constData(), nullptr,
                                     AvahiLookupFlags(0), &Browse::browserCallback, this);
        if (!browser) {
            fail(avahi().clientErrno(client));
            return;
        }
        if (outageLogged)
            qCInfo(lcDiscovery, "browsing again");
        outageLogged = false;
        retryDelay = firstRetryDelay;
    }

    void freeAvahi()
    {
        for (auto &result : results) {
            if (result->resolver)
                avahi().resolverFree(result->resolver);
        }
        results.clear();
        if (browser)
            avahi().browserFree(browser);
        browser = nullptr;
        if (client)
            avahi().clientFree(client);
        client = nullptr;
    }

    void fail(int error)
    {
        if (dead || restartPending)
            return;
        if (!m_lasting) {
            dead = true;
            qCCritical(lcDiscovery, "could not browse: %s", avahiErrorText(error).constData());
            QTimer::singleShot(0, this, [this] { emit failed(); });
            return;
        }
        startOver(error);
    }

    // A lasting browse: from the event loop (Avahi objects may not be freed inside their own
    // callbacks), drop everything seen, report it, and browse again with a new client.
    void startOver(int error)
    {
        restartPending = true;
        if (!outageLogged) {
            outageLogged = true;
            qCCritical(lcDiscovery, "could not browse: %s", avahiErrorText(error).constData());
        }
        const bool soon = error == AVAHI_ERR_DISCONNECTED || error == AVAHI_ERR_NO_DAEMON;
        QTimer::singleShot(0, this, [this, soon] {
            freeAvahi();
            allForNow = false;
            // Nothing is seen while the daemon is away, and the first report is not held back
            // for a daemon that may never come.
            reported = true;
            scheduleReport();
            if (soon) {
                restartPending = false;
                connectClient();
            } else {
                QTimer::singleShot(retryDelay, this, [this] {
                    restartPending = false;
                    connectClient();
                });
                retryDelay = std::min(retryDelay * 2, lastRetryDelay);
            }
        });
    }

    void scheduleReport()
    {
        if (dead || reportPending)
            return;
        reportPending = true;
        QTimer::singleShot(0, this, [this] {
            reportPending = false;
            if (dead)
                return;
            reported = true;
            reporting = true;
            emit changed();
            reporting = false;
        });
    }

    // The first report waits until the daemon has given what it knows and every result of that
    // batch has been resolved or has failed, so that "absent" is not reported on a half picture.
    void reportInitialWhenComplete()
    {
        if (reported || !allForNow)
            return;
        for (const auto &result : results) {
            if (!result->answered)
                return;
        }
        scheduleReport();
    }

    std::vector<std::unique_ptr<Result>>::const_iterator findResult(AvahiIfIndex interface, AvahiProtocol protocol,
                                                                    const char *name, const char *domain) const
    {
        return std::find_if(results.begin(), results.end(), [&](const std::unique_ptr<Result> &r) {
            return r->interface == interface && r->protocol == protocol && r->name == name && r->domain == domain;
        });
    }

    static void clientCallback(AvahiClient *c, AvahiClientState state, void *userdata)
    {
        auto *self = static_cast<Browse *>(userdata);
        switch (state) {
        case AVAHI_CLIENT_FAILURE:
            self->fail(avahi().clientErrno(c));
            break;
        case AVAHI_CLIENT_CONNECTING:
            // Only a lasting browse's client waits for the daemon: nothing is seen meanwhile.
            if (self->browser) {
                // The daemon went away under a running browse.
                self->fail(AVAHI_ERR_DISCONNECTED);
                break;
            }
            if (!self->outageLogged) {
                self->outageLogged = true;
                qCCritical(lcDiscovery, "could not browse: %s", avahiErrorText(AVAHI_ERR_NO_DAEMON).constData());
            }
            if (!self->reported) {
                self->reported = true;
                self->scheduleReport();
            }
            break;
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // The daemon is (back) there. While avahi_client_new runs, `client` is not set yet;
            // connectClient starts the browser then.
            if (self->client && !self->browser) {
                QTimer::singleShot(0, self, [self] { self->startBrowser(); });
            }
            break;
        }
    }

    static void browserCallback(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                                AvahiLookupResultFlags, void *userdata)
    {
        auto *self = static_cast<Browse *>(userdata);
        if (self->dead || self->restartPending)
            return;
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            if (self->findResult(interface, protocol, name, domain) != self->results.end())
                return;
            auto result = std::make_unique<Result>();
            result->owner = self;
            result->interface = interface;
            result->protocol = protocol;
            result->name = name;
            result->domain = domain;
            // Resolve over the protocol the result came on, so each transport gives its own address.
            result->resolver = avahi().resolverNew(self->client, interface, protocol, name, type, domain, protocol,
                                                   AvahiLookupFlags(0), &Browse::resolverCallback, result.get());
            if (!result->resolver)
                result->answered = true;
            self->results.push_back(std::move(result));
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            auto it = self->findResult(interface, protocol, name, domain);
            if (it == self->results.end())
                return;
            const bool hadEntry = (*it)->entry.has_value();
            if ((*it)->resolver)
                avahi().resolverFree((*it)->resolver);
            self->results.erase(it);
            if (hadEntry)
                self->scheduleReport();
            self->reportInitialWhenComplete();
            break;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
            self->allForNow = true;
            // A search waits for this; a watch's first report waits for the resolutions too.
            if (!self->m_lasting)
                self->scheduleReport();
            self->reportInitialWhenComplete();
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
        case AVAHI_BROWSER_FAILURE:
            self->fail(avahi().clientErrno(self->client));
            break;
        }
    }

    static void resolverCallback(AvahiServiceResolver *, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                                 const char *, const char *, const char *, const char *, const AvahiAddress *address,
                                 uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags, void *userdata)
    {
        auto *result = static_cast<Result *>(userdata);
        Browse *self = result->owner;
        if (self->dead || self->restartPending)
            return;
        // A search waits for every answer, also one that gives nothing.
        if (!result->answered && !self->m_lasting)
            self->scheduleReport();
        result->answered = true;
        if (event == AVAHI_RESOLVER_FOUND && address) {
            BrowseEntry entry{endpointOf(interface, address, port), txtRecord(txtStrings(txt))};
            if (result->entry != entry) {
                result->entry = std::move(entry);
                self->scheduleReport();
            }
        } else if (result->entry) {
            // Results without usable data are left out quietly.
            result->entry.reset();
            self->scheduleReport();
        }
        self->reportInitialWhenComplete();
    }

    const QByteArray m_type;
    const bool m_lasting;
    AvahiPoll poll;
    AvahiClient *client = nullptr;
    AvahiServiceBrowser *browser = nullptr;
    std::vector<std::unique_ptr<Result>> results;
    bool allForNow = false;
    bool reported = false;
    bool reportPending = false;
    // A one-shot browse that failed: it reports nothing more.
    bool dead = false;
    // A lasting browse is starting over: Avahi's calls meanwhile are ignored.
    bool restartPending = false;
    // The daemon's absence has been logged once for this outage.
    bool outageLogged = false;
};

// Wakes a waiting search from the event loop once it has its answer.
class Gate final : public QObject
{
    Q_OBJECT
public:
    void open()
    {
        if (opened)
            return;
        opened = true;
        QTimer::singleShot(0, this, [this] { emit opens(); });
    }
    bool opened = false;

signals:
    void opens();
};

// The gate is the sender of the signal that resumes the search, so it must outlive that signal's
// delivery, which the search's own frame does not.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
using GatePtr = std::unique_ptr<Gate, DeleteLater>;

// Ends a watch's browse when dropped. A report may be on the stack right now (the watch dropped
// from onChange); then the browse goes from the event loop, and nothing of it is called meanwhile.
class BrowseWatch final : public MacWatch
{
public:
    explicit BrowseWatch(Browse *browse) : m_browse(browse) {}
    ~BrowseWatch() override
    {
        if (!m_browse)
            return;
        m_browse->disconnect();
        if (m_browse->reporting)
            m_browse->deleteLater();
        else
            delete m_browse.data();
    }

private:
    QPointer<Browse> m_browse;
};

} // namespace

MacFinder::MacFinder(QString ownID, QString type, QObject *parent)
    : QObject(parent), m_ownID(std::move(ownID)), m_type(std::move(type))
{
}

MacFinder::~MacFinder() = default;

QString MacFinder::ownID() const
{
    return m_ownID;
}

QString MacFinder::type() const
{
    return m_type;
}

QCoro::Task<std::optional<FoundMac>> MacFinder::find(QString id, double timeoutSeconds)
{
    // The resolutions of one service over IPv4 and IPv6 come within milliseconds of each other;
    // where one protocol has nothing to give, this is what waiting for it costs.
    constexpr double gatherSeconds = 0.25;
    const QString ownID = m_ownID;
    QElapsedTimer clock;
    clock.start();

    std::optional<FoundMac> found;
    GatePtr gate(new Gate);
    Browse browse(m_type, Browse::Lifetime::oneShot);
    // Once the computer is seen, its other addresses are waited for a moment: each resolution
    // carries one address, and the one that comes first may be the one that does not work.
    QTimer gather;
    gather.setSingleShot(true);
    QObject::connect(&gather, &QTimer::timeout, gate.get(), [&] { gate->open(); });
    QObject::connect(&browse, &Browse::changed, gate.get(), [&] {
        if (gate->opened)
            return;
        for (const FoundMac &mac : foundMacs(browse.entries(), ownID)) {
            if (mac.id == id) {
                found = mac;
                break;
            }
        }
        if (!found)
            return;
        if (browse.complete() || browse.answeredOnBothProtocols(id))
            gate->open();
        else if (!gather.isActive())
            gather.start(millisecondsOf(gatherSeconds));
    });
    QObject::connect(&browse, &Browse::failed, gate.get(), [&] { gate->open(); });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, gate.get(), [&] { gate->open(); });
    timeout.start(millisecondsOf(timeoutSeconds));

    co_await qCoro(gate.get(), &Gate::opens);

    const QByteArray seconds = Log::seconds(double(clock.nsecsElapsed()) / 1e9);
    if (found)
        qCInfo(lcDiscovery, "looked for the paired Mac: found after %s s at %lld addresses", seconds.constData(),
               static_cast<long long>(found->endpoints.size()));
    else
        qCInfo(lcDiscovery, "looked for the paired Mac: not found after %s s", seconds.constData());
    co_return found;
}

QCoro::Task<QList<FoundMac>> MacFinder::findAll(double timeoutSeconds, double settleSeconds)
{
    const QString ownID = m_ownID;
    QElapsedTimer clock;
    clock.start();

    QList<FoundMac> latest;
    QList<FoundMac> given;
    bool sawAny = false;
    GatePtr gate(new Gate);
    auto finish = [&] {
        if (gate->opened)
            return;
        given = latest;
        gate->open();
    };
    QTimer settle;
    settle.setSingleShot(true);
    QObject::connect(&settle, &QTimer::timeout, gate.get(), finish);
    Browse browse(m_type, Browse::Lifetime::oneShot);
    QObject::connect(&browse, &Browse::changed, gate.get(), [&] {
        latest = foundMacs(browse.entries(), ownID);
        // The settle time starts once only, at the first non-empty list.
        if (!sawAny && !latest.isEmpty()) {
            sawAny = true;
            settle.start(millisecondsOf(settleSeconds));
        }
    });
    QObject::connect(&browse, &Browse::failed, gate.get(), [&] {
        latest.clear();
        finish();
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, gate.get(), finish);
    timeout.start(millisecondsOf(timeoutSeconds));

    co_await qCoro(gate.get(), &Gate::opens);

    qCInfo(lcDiscovery, "looked for Macs: %lld found after %s s", static_cast<long long>(given.size()),
           Log::seconds(double(clock.nsecsElapsed()) / 1e9).constData());
    co_return given;
}

std::unique_ptr<MacWatch> MacFinder::watch(QString id, std::function<void(bool)> onChange)
{
    // The watch belongs to the returned object, not to the finder.
    // A lasting browse: the watch goes on through restarts of the daemon, and follows them.
    auto *browse = new Browse(m_type, Browse::Lifetime::lasting);
    auto lastReported = std::make_shared<std::optional<bool>>();
    const QString ownID = m_ownID;
    QObject::connect(browse, &Browse::changed, browse, [browse, id, ownID, lastReported, onChange] {
        bool present = false;
        for (const FoundMac &mac : foundMacs(browse->entries(), ownID))
            present = present || mac.id == id;
        if (*lastReported == present)
            return;
        *lastReported = present;
        onChange(present);
    });
    return std::make_unique<BrowseWatch>(browse);
}

} // namespace kelvandrum

#include "MacFinder.moc"
