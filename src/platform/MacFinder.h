#pragma once

#include "link/BonjourService.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kelvandrum {

// A computer of this program found on the local network; the endpoint is what
// SecureConnection::connect is given.
struct FoundMac {
    QString id;
    QString name;
    Endpoint endpoint;
    friend bool operator==(const FoundMac &, const FoundMac &) = default;
};

// One resolved browse result: where the service listens and its TXT record. Several of these
// (one per interface and protocol) may carry the same computer.
struct BrowseEntry {
    Endpoint endpoint;
    QMap<QString, QString> txt;
    friend bool operator==(const BrowseEntry &, const BrowseEntry &) = default;
};

// Browses one service type over mDNS and turns what it sees into FoundMacs, leaving out this
// computer itself. Lives on the main thread; every browse, timer and report runs there. Each
// operation makes its own Avahi client and browser, so searches and watches are independent of
// each other and of the finder's lifetime. Without a reachable Avahi daemon every operation
// finds nothing at once and says why in the "discovery" log.
class MacFinder final : public QObject
{
    Q_OBJECT
public:
    MacFinder(QString ownID, QString type, QObject *parent = nullptr);
    ~MacFinder() override;

    // Keeps, in order, the entries whose TXT "id" is present, not empty and not ownID; one Mac per
    // id, placed where the id first appears, with the most direct address any of its entries
    // gives (IPv4, then routable IPv6, then link-local IPv6). The name is TXT "name" when present
    // (even empty), else "Mac".
    static QList<FoundMac> foundMacs(const QList<BrowseEntry> &entries, const QString &ownID);
    // A TXT record's strings as a map: the key is the part before the first '=' (lower-cased, as
    // DNS-SD keys are case-insensitive), the value the rest as UTF-8; a string without '=' is a
    // key with an empty value; empty keys are skipped and the first of repeated keys wins.
    static QMap<QString, QString> txtRecord(const QList<QByteArray> &strings);

    // The Mac with this id, as soon as a browse result shows it, or none after the time-out.
    QCoro::Task<std::optional<FoundMac>> find(QString id, double timeoutSeconds);
    // Every Mac seen: returns `settle` seconds after the first one shows up (or at the time-out,
    // whichever comes first) with the list as it stands then; an empty list after the time-out.
    QCoro::Task<QList<FoundMac>> findAll(double timeoutSeconds, double settleSeconds);
    // Reports whether the Mac with this id is present: the first result always, then each change.
    // Goes on (also after the finder is gone) until the returned stop operation is called; calling
    // stop more than once is harmless. onChange runs on the main thread.
    std::function<void()> watch(QString id, std::function<void(bool)> onChange);

    QString ownID() const;
    QString type() const;

private:
    QString m_ownID;
    QString m_type;
};

} // namespace kelvandrum
