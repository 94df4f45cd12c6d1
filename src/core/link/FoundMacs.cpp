#include "link/FoundMacs.h"

#include <QHash>
#include <QSet>

#include <utility>

namespace kelvandrum {

namespace {

// How direct an address is: IPv4 first, then routable IPv6, then link-local IPv6 (which needs its
// interface to be usable at all).
int addressRank(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return 0;
    if (!address.isLinkLocal())
        return 1;
    return 2;
}

// Tells endpoints apart as Endpoint's == does (protocol, address, interface of a link-local
// address, port), cheaply: the address as its 16 bytes rather than as text.
QByteArray endpointKey(const Endpoint &endpoint)
{
    const Q_IPV6ADDR bytes = endpoint.host.toIPv6Address();
    QByteArray key;
    key.reserve(20);
    key.append(char(endpoint.host.protocol()));
    key.append(reinterpret_cast<const char *>(bytes.c), sizeof bytes.c);
    key.append(char(endpoint.port >> 8)).append(char(endpoint.port & 0xff));
    key.append(endpoint.host.scopeId().toUtf8());
    return key;
}

} // namespace

QList<FoundMac> foundMacs(const QList<BrowseEntry> &entries, const QString &ownID)
{
    // Per id: its place in the list, and its endpoints by rank in the order first seen. A spoofed
    // record under an id does not push out the real one; the caller tries them in turn.
    struct Seen {
        qsizetype index = 0;
        QList<Endpoint> byRank[3];
        QSet<QByteArray> endpoints;
    };
    QList<FoundMac> macs;
    QHash<QString, Seen> seen;
    for (const BrowseEntry &entry : entries) {
        const auto id = entry.txt.constFind(QStringLiteral("id"));
        if (id == entry.txt.cend() || id->isEmpty() || *id == ownID)
            continue;
        auto it = seen.find(*id);
        if (it == seen.end()) {
            const auto name = entry.txt.constFind(QStringLiteral("name"));
            it = seen.insert(*id, Seen{macs.size(), {}, {}});
            macs.append(FoundMac{*id, name == entry.txt.cend() ? QStringLiteral("Mac") : *name, {}});
        }
        // The same computer seen over another interface or protocol gives the same endpoint again.
        const QByteArray key = endpointKey(entry.endpoint);
        if (it->endpoints.contains(key))
            continue;
        it->endpoints.insert(key);
        it->byRank[addressRank(entry.endpoint.host)].append(entry.endpoint);
    }
    for (const Seen &one : std::as_const(seen)) {
        QList<Endpoint> &endpoints = macs[one.index].endpoints;
        for (const QList<Endpoint> &rank : one.byRank)
            endpoints.append(rank);
    }
    return macs;
}

QMap<QString, QString> txtRecord(const QList<QByteArray> &strings)
{
    QMap<QString, QString> txt;
    for (const QByteArray &string : strings) {
        const qsizetype equals = string.indexOf('=');
        const QByteArray key = (equals < 0 ? string : string.left(equals)).toLower();
        if (key.isEmpty())
            continue;
        const QString name = QString::fromUtf8(key);
        if (txt.contains(name))
            continue;
        txt.insert(name, equals < 0 ? QString() : QString::fromUtf8(string.mid(equals + 1)));
    }
    return txt;
}

} // namespace kelvandrum
