#pragma once

#include "base/AppVersion.h"
#include "update/UpdateInfo.h"
#include "update/UpdatePorts.h"

#include <QPointer>

namespace kelvandrum {

class UpdateNetwork;

const char *caseName(UpdateCheckFailure failure);

// Asks the update folder's feed whether a version newer than the running one exists. Accepts only
// a direct 200 from the feed's address, reads at most the feed limit (one byte more is
// `unreadable`) and never offers an older or equal version. Never fails; logs one line per check
// under "update". Runs on the network's thread, which must outlive every check.
class UpdateChecker final : public UpdateChecking
{
public:
    UpdateChecker(UpdateNetwork &network, AppVersion runningVersion);

    QCoro::Task<UpdateCheckResult> check() override;

private:
    QPointer<UpdateNetwork> m_network;
    AppVersion m_runningVersion;
};

} // namespace kelvandrum
