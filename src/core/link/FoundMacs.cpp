#include "link/FoundMacs.h"

#include <algorithm>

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

} // namespace

QList<FoundMac> foundMacs(const QList<BrowseEntry> &entries, const QString &ownID)
{
    QList<FoundMac> macs;
    for (const BrowseEntry &entry : entries) {
        const auto id = entry.txt.constFind(QStringLiteral("id"));
        if (id == entry.txt.cend() || id->isEmpty() || *id == ownID)
            continue;
        auto same = std::find_if(macs.begin(), macs.end(), [&](const FoundMac &mac) { return mac.id == *id; });
        if (same != macs.end()) {
            // The same computer seen over another interface or protocol.
            if (addressRank(entry.endpoint.host) < addressRank(same->endpoint.host))
                same->endpoint = entry.endpoint;
            continue;
        }
        const auto name = entry.txt.constFind(QStringLiteral("name"));
        macs.append(FoundMac{*id, name == entry.txt.cend() ? QStringLiteral("Mac") : *name, entry.endpoint});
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
