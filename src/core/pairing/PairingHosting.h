#pragma once

#include "base/SettingsStore.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <variant>

// What the pairing window drives: the computer that shows a code, and the one that types it.
namespace kelvandrum {

namespace PairingHostStates {
struct Waiting {
    friend bool operator==(const Waiting &, const Waiting &) = default;
};
struct Paired {
    QString name;
    friend bool operator==(const Paired &, const Paired &) = default;
};
struct RanOut {
    friend bool operator==(const RanOut &, const RanOut &) = default;
};
struct TooManyWrongCodes {
    friend bool operator==(const TooManyWrongCodes &, const TooManyWrongCodes &) = default;
};
struct Cancelled {
    friend bool operator==(const Cancelled &, const Cancelled &) = default;
};
} // namespace PairingHostStates

// The host's state; every state but Waiting is an end, reported once.
using PairingHostState =
    std::variant<PairingHostStates::Waiting, PairingHostStates::Paired, PairingHostStates::RanOut,
                 PairingHostStates::TooManyWrongCodes, PairingHostStates::Cancelled>;

class PairingHosting
{
public:
    virtual ~PairingHosting() = default;
    // The code to show. Fails with PairingError failed when hosting cannot begin.
    virtual QCoro::Task<QString> start() = 0;
    // Ends hosting at once; harmless at any time and more than once. A pairing whose save has
    // already started still completes on both sides and is reported as paired.
    virtual void cancel() = 0;
};

class PairingJoining
{
public:
    virtual ~PairingJoining() = default;
    // Joins the computer showing the typed code. Fails with PairingError (cancelled once cancel()
    // stopped it).
    virtual QCoro::Task<PairedMac> join(QString code) = 0;
    // Stops every join that is running. One whose hello has not gone out yet stops at once, saves
    // nothing and fails with PairingError cancelled. One whose hello went out may have a host that
    // is saving the pairing: it runs to its end, so that both sides end alike, and saves and gives
    // the paired computer when the host's "done" comes (else it fails with cancelled).
    virtual void cancel() = 0;
    // Whether a join under way has sent its hello, so that a host may be saving the pairing: a stop
    // then lets it run to its end. A joiner that cannot tell says yes.
    virtual bool mayBeSaving() const { return true; }
};

} // namespace kelvandrum
