#pragma once

#include <QString>

#include <optional>

namespace kelvandrum {

// The system side of an uninstall. All but the first two may throw (UninstallError or any other
// exception); the uninstaller records the failure and goes on.
class UninstallSystem
{
public:
    virtual ~UninstallSystem() = default;
    virtual void stopWork() = 0;
    virtual std::optional<QString> installerReceipt() = 0;
    virtual void turnOffLoginItem() = 0;
    virtual void resetPermissions() = 0;
    virtual void deleteKeys() = 0;
    virtual void deleteLeftovers() = 0;
    virtual void trashScreenshots() = 0;
    virtual void trashApp() = 0;
    virtual void wipeSettings() = 0;
};

} // namespace kelvandrum
