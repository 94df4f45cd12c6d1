#pragma once

#include "link/Endpoint.h"
#include "link/FoundMac.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace kelvandrum {

// One resolved browse result: where the service listens and its TXT record. Several of these
// (one per interface and protocol) may carry the same computer.
struct BrowseEntry {
    Endpoint endpoint;
    QMap<QString, QString> txt;
    friend bool operator==(const BrowseEntry &, const BrowseEntry &) = default;
};

// The pure part of finding: what the network says, turned into computers. Kept free of the mDNS
// library and of coroutines so that it can be fuzzed on its own.

// Keeps, in order, the entries whose TXT "id" is present, not empty and not ownID; one Mac per id,
// placed where the id first appears, with every distinct endpoint of its entries, the most direct
// first (IPv4, then routable IPv6, then link-local IPv6; in the order seen within each). The name
// is the first entry's TXT "name" when present (even empty), else "Mac". Linear in the entries.
QList<FoundMac> foundMacs(const QList<BrowseEntry> &entries, const QString &ownID);

// A TXT record's strings as a map: the key is the part before the first '=' (lower-cased, as
// DNS-SD keys are case-insensitive), the value the rest as UTF-8; a string without '=' is a key with
// an empty value; empty keys are skipped and the first of repeated keys wins.
QMap<QString, QString> txtRecord(const QList<QByteArray> &strings);

} // namespace kelvandrum
