#pragma once

#include "base/AppPermissions.h"

#include <QString>

// Every text of the permissions window. Linux has no settings page that turns these on, so a
// missing row names what it needs instead of offering a button.
namespace kelvandrum::PermissionText {

QString windowTitle();
QString intro();
QString name(AppPermission permission);
QString why(AppPermission permission);
// What a screen reader says for a row's dot.
QString statusLabel(PermissionStatus status);
// What a missing row needs, shown where the row would have its button.
QString hint(AppPermission permission);
QString allSet();
QString stillRed();
QString done();

} // namespace kelvandrum::PermissionText
