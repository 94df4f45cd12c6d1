#pragma once

#include <QHostAddress>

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

} // namespace kelvandrum
