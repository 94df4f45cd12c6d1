/*
 * Returns the fixed English texts of the permissions window; name, why and hint each choose their
 * text by switching over AppPermission. windowTitle and intro begin with the application name,
 * read from AppInfo as Latin-1.
 */
#include "permissions/PermissionText.h"

#include "base/AppInfo.h"

namespace kelvandrum::PermissionText {

QString windowTitle() { return QString::fromLatin1(AppInfo::appName) + QStringLiteral(" setup"); }

QString intro()
{
    return QString::fromLatin1(AppInfo::appName)
        + QStringLiteral(" needs these. Each dot turns green here by itself once it works.");
}

QString name(AppPermission permission)
{
    // There is no default case; the empty return after the switch is reached only for a value
    // outside the three named ones.
    switch (permission) {
    case AppPermission::screenRecording:
        return QStringLiteral("Screen Recording");
    case AppPermission::localNetwork:
        return QStringLiteral("Local Network");
    case AppPermission::notifications:
        return QStringLiteral("Notifications");
    }
    return {};
}

QString why(AppPermission permission)
{
    switch (permission) {
    case AppPermission::screenRecording:
        return QStringLiteral("To take a screenshot.");
    case AppPermission::localNetwork:
        return QStringLiteral("To find your other computer and send to it.");
    case AppPermission::notifications:
        return QStringLiteral("To tell you when a screenshot arrives.");
    }
    return {};
}

QString statusLabel(PermissionStatus status)
{
    // Any status other than allowed reads as "Not on yet", so a row's dot has only two spoken
    // labels.
    return status == PermissionStatus::allowed ? QStringLiteral("On") : QStringLiteral("Not on yet");
}

// Each hint names the outside program or service a permission depends on, because the window
// offers no button to turn it on.
QString hint(AppPermission permission)
{
    switch (permission) {
    case AppPermission::screenRecording:
        return QStringLiteral("Needs an X11 desktop and maim.");
    case AppPermission::localNetwork:
        return QStringLiteral("Needs avahi-daemon running.");
    case AppPermission::notifications:
        return QStringLiteral("Needs a notification server.");
    }
    return {};
}

QString allSet() { return QStringLiteral("All set. Every permission is on."); }
QString stillRed() { return QStringLiteral("A fixed row turns green within seconds."); }
QString done() { return QStringLiteral("Continue"); }

} // namespace kelvandrum::PermissionText
