/*
 * Declares the three permissions, their stored texts, a hash so they can serve as QHash or QSet
 * keys, and the PermissionChecking interface. Subclasses answer status and request, and missing()
 * uses status to list what is absent.
 */
#pragma once

#include "base/EnumText.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace kelvandrum {

enum class AppPermission { screenRecording, localNetwork, notifications };
namespace AppPermissions {
inline constexpr AppPermission allCases[] = {AppPermission::screenRecording, AppPermission::localNetwork,
                                             AppPermission::notifications};
inline constexpr EnumText<AppPermission> texts[] = {{AppPermission::screenRecording, "screenRecording"},
                                                    {AppPermission::localNetwork, "localNetwork"},
                                                    {AppPermission::notifications, "notifications"}};
// rawValue and fromRawValue both read the texts table, so each enum value needs a row there.
inline QString rawValue(AppPermission permission) { return QString::fromLatin1(textOf(texts, permission)); }
inline std::optional<AppPermission> fromRawValue(const QString &raw) { return valueOf(texts, raw); }
} // namespace AppPermissions
// Hashes the permission's raw text together with the seed.
size_t qHash(AppPermission permission, size_t seed = 0);

enum class PermissionStatus { allowed, missing };

class PermissionChecking
{
public:
    virtual ~PermissionChecking() = default;
    // missing() awaits one of these tasks per permission, in the order of allCases.
    virtual QCoro::Task<PermissionStatus> status(AppPermission permission) = 0;
    virtual void request(AppPermission permission) = 0;

    // The missing permissions in the enumeration's order, asked one after another.
    QCoro::Task<QList<AppPermission>> missing();
};

} // namespace kelvandrum
