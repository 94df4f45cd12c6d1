#pragma once

#include "link/Endpoint.h"

#include <QString>

namespace kelvandrum {

// A computer of this program found on the local network; the endpoint is what
// SecureConnection::connect is given.
struct FoundMac {
    QString id;
    QString name;
    Endpoint endpoint;
    friend bool operator==(const FoundMac &, const FoundMac &) = default;
};

} // namespace kelvandrum
