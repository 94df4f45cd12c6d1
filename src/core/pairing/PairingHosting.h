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

// A host or a join under way, as a stop sees it.
class PairingUnderWay
{
public:
    virtual ~PairingUnderWay() = default;
    // Whether the other computer may be saving this pairing, or this one is: a join whose hello has
    // gone out, a host whose save has begun and whose done has not gone out yet. A stop then lets
    // it run to its end, so that both computers end paired or neither. One that cannot tell says
    // yes.
    virtual bool mayBeSaving() const { return true; }
};

class PairingHosting : public PairingUnderWay
{
public:
    // The code to show. Fails with PairingError failed when hosting cannot begin.
    virtual QCoro::Task<QString> start() = 0;
    // Ends hosting at once; harmless at any time and more than once. A pairing whose save has
    // already started still completes on both sides and is reported as paired.
    virtual void cancel() = 0;
};

class PairingJoining : public PairingUnderWay
{
public:
    // Joins the computer showing the typed code. Fails with PairingError (cancelled once cancel()
    // stopped it, cannotSave when this computer could not keep a pairing: then nothing was sent).
    virtual QCoro::Task<PairedMac> join(QString code) = 0;
    // Stops every join that is running. One whose hello has not gone out yet stops at once, saves
    // nothing and fails with PairingError cancelled. One whose hello went out may have a host that
    // is saving the pairing: it runs to its end, so that both sides end alike, and saves and gives
    // the paired computer when the host's "done" comes (else it fails with cancelled).
    virtual void cancel() = 0;
    // Stops every join that is running for good, also one whose host may be saving: none saves
    // anything afterwards, and each fails with cancelled. For an uninstall, after which no key
    // may stay.
    virtual void abandon() = 0;
};

} // namespace kelvandrum
