#pragma once

#include "link/Advertising.h"
#include "link/BonjourService.h"

#include <memory>

namespace kelvandrum {

// Publishes one service on a port through the Avahi daemon for as long as it lives. Main thread.
// A daemon that is missing or refuses the entry is logged under "discovery" and does not stop the
// listener that owns the advertiser: it simply cannot be found.
class BonjourAdvertiser final : public Advertisement
{
    Q_OBJECT
public:
    BonjourAdvertiser(BonjourService service, quint16 port, QObject *parent = nullptr);
    ~BonjourAdvertiser() override;

    // Starts publishing; returns at once. Publishing goes on (and re-registers after a daemon
    // restart, a daemon that starts later, a failed client or a name clash) until the object is
    // destroyed.
    void start();
    bool isEstablished() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Advertising through the Avahi daemon: each service gets its own started BonjourAdvertiser.
class BonjourAdvertising final : public Advertising
{
public:
    std::unique_ptr<Advertisement> advertise(BonjourService service, quint16 port) override;
};

} // namespace kelvandrum
