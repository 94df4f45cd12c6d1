#include "base/AppPermissions.h"

namespace kelvandrum {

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

} // namespace kelvandrum
