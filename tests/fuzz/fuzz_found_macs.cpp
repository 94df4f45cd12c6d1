#include "link/FoundMacs.h"

#include <QHash>
#include <QHostAddress>
#include <QSet>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvandrum;

namespace {

// Addresses of every rank: IPv4, routable IPv6, link-local IPv6 on two interfaces, a mapped IPv4.
Endpoint endpointFor(std::uint8_t selector)
{
    static const char *const hosts[] = {"192.168.1.10", "10.0.0.2",   "fe80::1",   "fe80::1",
                                        "2001:db8::5",  "::1",        "127.0.0.1", "::ffff:192.168.1.10"};
    QHostAddress host(QString::fromLatin1(hosts[selector % 8]));
    if (selector % 8 == 2 || selector % 8 == 3)
        host.setScopeId(QString::number(selector % 8));
    return Endpoint{host, quint16(40000 + selector / 8)};
}

// Reads the input as mDNS would deliver it: length-prefixed strings. The first string is our own
// id; then each entry is a selector byte for its address, a count byte and that many strings.
class Reader
{
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_at++]; }
    QByteArray string()
    {
        const std::size_t n = std::min<std::size_t>(byte(), m_size - m_at);
        const QByteArray s(reinterpret_cast<const char *>(m_data + m_at), qsizetype(n));
        m_at += n;
        return s;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// The key part of a TXT string as the record reads it.
QString keyOf(const QByteArray &string)
{
    const qsizetype equals = string.indexOf('=');
    return QString::fromUtf8((equals < 0 ? string : string.left(equals)).toLower());
}

void checkRecord(const QList<QByteArray> &strings, const QMap<QString, QString> &txt)
{
    if (txt.size() > strings.size())
        std::abort();
    // The first string of each key, in one pass.
    QHash<QString, const QByteArray *> firstOfKey;
    for (const QByteArray &string : strings) {
        const QString key = keyOf(string);
        if (!key.isEmpty() && !firstOfKey.contains(key))
            firstOfKey.insert(key, &string);
    }
    if (txt.size() != firstOfKey.size())
        std::abort();
    for (auto it = txt.cbegin(); it != txt.cend(); ++it) {
        // Keys are lower-cased as DNS-SD keys are: ASCII letters only (no other key is valid).
        if (it.key().isEmpty())
            std::abort();
        for (const QChar c : it.key()) {
            if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                std::abort();
        }
        // The value is the one of the first string with this key.
        const QByteArray *first = firstOfKey.value(it.key());
        if (!first)
            std::abort();
        const qsizetype equals = first->indexOf('=');
        if (it.value() != (equals < 0 ? QString() : QString::fromUtf8(first->mid(equals + 1))))
            std::abort();
    }
}

int rank(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return 0;
    return address.isLinkLocal() ? 2 : 1;
}

// What one id should come to, gathered in one pass over the entries.
struct Expected {
    qsizetype firstEntry = 0;
    QList<Endpoint> byRank[3];
    QSet<QByteArray> endpoints;
};

// Linear in the entries (a hash per id and per endpoint), so that long inputs are checked as fast
// as they are parsed.
void checkFound(const QList<BrowseEntry> &entries, const QString &ownID, const QList<FoundMac> &macs)
{
    QStringList expectedOrder;
    QHash<QString, Expected> expected;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const BrowseEntry &entry = entries[i];
        const QString id = entry.txt.value(QStringLiteral("id"));
        if (id.isEmpty() || id == ownID)
            continue;
        auto it = expected.find(id);
        if (it == expected.end()) {
            it = expected.insert(id, Expected{i, {}, {}});
            expectedOrder.append(id);
        }
        // Each distinct endpoint once, in its rank, in the order first seen.
        const Q_IPV6ADDR bytes = entry.endpoint.host.toIPv6Address();
        const QByteArray key = char(entry.endpoint.host.protocol()) +
                               QByteArray(reinterpret_cast<const char *>(bytes.c), 16) +
                               QByteArray::number(entry.endpoint.port) + '%' + entry.endpoint.host.scopeId().toUtf8();
        if (it->endpoints.contains(key))
            continue;
        it->endpoints.insert(key);
        it->byRank[rank(entry.endpoint.host)].append(entry.endpoint);
    }
    // Every computer seen once, in the order first seen, never this one.
    if (macs.size() != expectedOrder.size())
        std::abort();
    for (qsizetype i = 0; i < macs.size(); ++i) {
        const FoundMac &mac = macs[i];
        if (mac.id != expectedOrder[i] || mac.id == ownID || mac.id.isEmpty())
            std::abort();
        const Expected &want = expected[mac.id];
        // Its name from its first entry; every endpoint of its entries, the most direct first.
        if (mac.name != entries[want.firstEntry].txt.value(QStringLiteral("name"), QStringLiteral("Mac")))
            std::abort();
        QList<Endpoint> endpoints;
        for (const QList<Endpoint> &ranked : want.byRank)
            endpoints.append(ranked);
        if (mac.endpoints.isEmpty() || mac.endpoints != endpoints)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader reader(data, size);
    const QString ownID = QString::fromUtf8(reader.string());
    QList<BrowseEntry> entries;
    while (!reader.atEnd()) {
        const Endpoint endpoint = endpointFor(reader.byte());
        QList<QByteArray> strings;
        for (int n = reader.byte(); n > 0 && !reader.atEnd(); --n)
            strings.append(reader.string());
        const QMap<QString, QString> txt = txtRecord(strings);
        checkRecord(strings, txt);
        entries.append(BrowseEntry{endpoint, txt});
    }
    checkFound(entries, ownID, foundMacs(entries, ownID));
    return 0;
}
