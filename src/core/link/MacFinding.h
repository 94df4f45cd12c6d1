#pragma once

#include "link/FoundMac.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvandrum {

// A running watch of one computer's presence; watching stops when it is destroyed.
class MacWatch
{
public:
    virtual ~MacWatch() = default;
};

// Finds the computers of this program on the local network, leaving out this computer itself.
// Everything runs on the main thread. Nothing fails toward the caller: a missing daemon or
// computer shows as none, an empty list or absence.
class MacFinding
{
public:
    virtual ~MacFinding() = default;
    // The computer with this id with every address it is seen at: given once its service has
    // been answered over both protocols, the daemon has given all it knows, or a moment after it
    // was first seen (never after the time-out); none after the time-out.
    virtual QCoro::Task<std::optional<FoundMac>> find(QString id, double timeoutSeconds) = 0;
    // Every computer seen: settleSeconds after the first one shows up (or at the time-out,
    // whichever comes first) the list as it stands then; an empty list after the time-out.
    virtual QCoro::Task<QList<FoundMac>> findAll(double timeoutSeconds, double settleSeconds) = 0;
    // Reports whether the computer with this id is present: the first result always, then each
    // change. Goes on, also after the finder is gone and through restarts of the mDNS daemon (the
    // computer is absent while none runs), until the watch is destroyed; onChange is never called
    // after that.
    virtual std::unique_ptr<MacWatch> watch(QString id, std::function<void(bool)> onChange) = 0;
};

} // namespace kelvandrum
