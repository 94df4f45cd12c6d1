#pragma once

#include "link/BonjourService.h"

#include <QObject>

#include <memory>

namespace kelvandrum {

// One service being published over mDNS; the service is withdrawn when the object is destroyed.
// Main thread. Publishing goes on by itself (also after the daemon restarts or the name clashes)
// and reports what it reaches from the event loop, never from inside a call of its owner.
class Advertisement : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // True once the service can be seen on the network.
    virtual bool isEstablished() const = 0;

signals:
    void established();
    // The service could not be published; its reason is logged under "discovery".
    void failed();
};

// Publishes services for listeners. Problems never reach the caller as errors: they only make the
// service hard to find.
class Advertising
{
public:
    virtual ~Advertising() = default;
    // Starts publishing the service on the port at once.
    virtual std::unique_ptr<Advertisement> advertise(BonjourService service, quint16 port) = 0;
};

} // namespace kelvandrum
