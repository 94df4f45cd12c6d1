#pragma once

#include "FakePorts.h"
#include "base/AppPermissions.h"

#include <QHash>
#include <QList>

// A permission checker that answers from a table the test changes, can hold its answers at a gate,
// and records the requests.
namespace kelvandrum::test {

class ScriptedChecker final : public PermissionChecking
{
public:
    QCoro::Task<PermissionStatus> status(AppPermission permission) override
    {
        ++checks;
        co_await gate.pass();
        co_return states.value(permission, PermissionStatus::missing);
    }
    void request(AppPermission permission) override { requests.append(permission); }

    QHash<AppPermission, PermissionStatus> states;
    QList<AppPermission> requests;
    Gate gate;
    int checks = 0;
};

} // namespace kelvandrum::test
