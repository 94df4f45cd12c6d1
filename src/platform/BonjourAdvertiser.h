#pragma once

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

namespace kelvandrum {

// Where a found computer listens. IPv6 link-local addresses keep their interface (scope id).
struct Endpoint {
    QHostAddress host;
    quint16 port = 0;
    // QHostAddress's own comparison ignores the scope id, but fe80::1 on one interface is not
    // fe80::1 on another.
    friend bool operator==(const Endpoint &a, const Endpoint &b)
    {
        return a.host == b.host && a.host.scopeId() == b.host.scopeId() && a.port == b.port;
    }
};

// A service that a listener advertises over mDNS: instance name (the device id), service type and
// TXT record ("id" and "name").
struct BonjourService {
    QString name;
    QString type;
    QMap<QString, QString> txt;
    friend bool operator==(const BonjourService &, const BonjourService &) = default;
};

// Publishes one service on a port through the Avahi daemon for as long as it lives. Main thread.
// A daemon that is missing or refuses the entry is logged under "discovery" and does not stop the
// listener that owns the advertiser: it simply cannot be found.
class BonjourAdvertiser final : public QObject
{
    Q_OBJECT
public:
    BonjourAdvertiser(BonjourService service, quint16 port, QObject *parent = nullptr);
    ~BonjourAdvertiser() override;

    // Starts publishing; returns at once. Publishing goes on (and re-registers after a daemon
    // restart or a name clash) until the object is destroyed.
    void start();
    // True once the daemon has confirmed the entry.
    bool isEstablished() const;

signals:
    void established();
    void failed();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelvandrum
