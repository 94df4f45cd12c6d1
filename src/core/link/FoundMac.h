#pragma once

#include "link/Endpoint.h"

#include <QList>
#include <QString>

namespace kelvandrum {

// A computer of this program found on the local network under one id: every endpoint published
// under that id, most direct first, each one what SecureConnection::connect is given. Anyone on
// the network can publish under any id, so an endpoint is only a place to try: the TLS handshake
// with the key decides who answers. Never without an endpoint.
struct FoundMac {
    QString id;
    QString name;
    QList<Endpoint> endpoints;
    friend bool operator==(const FoundMac &, const FoundMac &) = default;
};

} // namespace kelvandrum
