/*
 * Gives text names for update install results and for permissions, a hash for permissions, the
 * one-at-a-time missing-permission check, and the list of first-run steps. caseName and rawValue
 * return a fixed text for each case, with a fallback for values outside the enum. fromRawValue
 * inverts rawValue by searching allCases. steps picks which first-run screens to show from the
 * current state.
 */
#include "base/AppPorts.h"

#include "base/SettingsStore.h"

namespace kelvandrum {

const char *caseName(UpdateInstallResult result)
{
    switch (result) {
    case UpdateInstallResult::installed:
        return "installed";
    case UpdateInstallResult::cancelled:
        return "cancelled";
    case UpdateInstallResult::refused:
        return "refused";
    case UpdateInstallResult::failed:
        return "failed";
    }
    // A value outside the enum is named "failed" rather than left without a name.
    return "failed";
}

namespace AppPermissions {

QString rawValue(AppPermission permission)
{
    switch (permission) {
    case AppPermission::screenRecording:
        return QStringLiteral("screenRecording");
    case AppPermission::localNetwork:
        return QStringLiteral("localNetwork");
    case AppPermission::notifications:
        return QStringLiteral("notifications");
    }
    return {};
}

std::optional<AppPermission> fromRawValue(const QString &raw)
{
    for (const AppPermission permission : allCases) {
        // Compares against each of the three cases in turn; an unknown text gives nullopt.
        if (rawValue(permission) == raw)
            return permission;
    }
    return std::nullopt;
}

} // namespace AppPermissions

size_t qHash(AppPermission permission, size_t seed)
{
    return ::qHash(AppPermissions::rawValue(permission), seed);
}

QCoro::Task<QList<AppPermission>> PermissionChecking::missing()
{
    // Asked strictly in turn: the next question only once the previous one has been answered.
    QList<AppPermission> result;
    for (const AppPermission permission : AppPermissions::allCases) {
        const PermissionStatus status = co_await this->status(permission);
        if (status == PermissionStatus::missing)
            result.append(permission);
    }
    co_return result;
}

namespace FirstRunSetup {

// Steps keep the fixed order permissions, key, pairing. Example: permissions granted, no ready
// reader and a paired Mac saved gives only getTextKey.
QList<FirstRunStep> steps(bool permissionsMissing, const SettingsStore &settings, const TextReading *textReader)
{
    QList<FirstRunStep> result;
    if (permissionsMissing)
        result.append(FirstRunStep::permissions);
    // A null reader counts as not ready, so the key step is shown.
    if (textReader == nullptr || !textReader->isReady())
        result.append(FirstRunStep::getTextKey);
    if (!settings.pairedMac().has_value())
        result.append(FirstRunStep::pairing);
    return result;
}

} // namespace FirstRunSetup

} // namespace kelvandrum
