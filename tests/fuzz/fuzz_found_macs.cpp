#include "link/FoundMacs.h"

#include <QHostAddress>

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
    for (auto it = txt.cbegin(); it != txt.cend(); ++it) {
        // Keys are lower-cased as DNS-SD keys are: ASCII letters only (no other key is valid).
        if (it.key().isEmpty())
            std::abort();
        for (const QChar c : it.key()) {
            if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                std::abort();
        }
        // The value is the one of the first string with this key.
        const auto first = std::find_if(strings.cbegin(), strings.cend(), [&](const QByteArray &s) { return keyOf(s) == it.key(); });
        if (first == strings.cend())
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

void checkFound(const QList<BrowseEntry> &entries, const QString &ownID, const QList<FoundMac> &macs)
{
    QStringList expectedOrder;
    for (const BrowseEntry &entry : entries) {
        const QString id = entry.txt.value(QStringLiteral("id"));
        if (!id.isEmpty() && id != ownID && !expectedOrder.contains(id))
            expectedOrder.append(id);
    }
    // Every computer seen once, in the order first seen, never this one.
    QStringList order;
    for (const FoundMac &mac : macs)
        order.append(mac.id);
    if (order != expectedOrder)
        std::abort();
    for (const FoundMac &mac : macs) {
        if (mac.id == ownID || mac.id.isEmpty())
            std::abort();
        // Its name from its first entry, its address the most direct any of its entries gives.
        const BrowseEntry *first = nullptr;
        bool endpointSeen = false;
        for (const BrowseEntry &entry : entries) {
            if (entry.txt.value(QStringLiteral("id")) != mac.id)
                continue;
            if (!first)
                first = &entry;
            if (rank(entry.endpoint.host) < rank(mac.endpoint.host))
                std::abort();
            endpointSeen = endpointSeen || entry.endpoint == mac.endpoint;
        }
        if (!first || !endpointSeen)
            std::abort();
        if (mac.name != first->txt.value(QStringLiteral("name"), QStringLiteral("Mac")))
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
