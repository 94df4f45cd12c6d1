#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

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
    // As logged: "192.168.77.20:45283", "[fe80::1%eth0]:45283".
    QByteArray text() const
    {
        const QString address = host.protocol() == QAbstractSocket::IPv6Protocol
                                    ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                    : host.toString();
        return (address + QLatin1Char(':') + QString::number(port)).toUtf8();
    }
};

} // namespace kelvandrum
