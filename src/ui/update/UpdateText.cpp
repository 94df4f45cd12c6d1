/*
 * Holds the update feature's user-facing strings as small functions. Most are fixed English text.
 * The window title, the restarting line and the newest-version line put the app's name into
 * theirs. The two menu texts and the password prompt come from the menu model and the system
 * installer, so each is defined in one place. percent() turns a download fraction into a whole
 * percentage.
 */
#include "update/UpdateText.h"

#include "base/AppInfo.h"
#include "shell/MenuModel.h"
#include "update/SystemUpdateInstaller.h"

#include <algorithm>
#include <cmath>

namespace kelvandrum::UpdateText {

namespace {

QString appName()
{
    // The name is read as Latin-1.
    return QString::fromLatin1(AppInfo::appName);
}

} // namespace

QString menuCheck() { return MenuModel::checkForUpdates(); }
QString menuUpdate(const QString &version) { return MenuModel::updateTo(version); }
QString passwordPrompt(const QString &version) { return SystemUpdateInstaller::prompt(version); }
QString windowTitle() { return QStringLiteral("Update ") + appName(); }
QString readyTitle() { return QStringLiteral("A new version is ready."); }
QString readyBody()
{
    return QStringLiteral("Your pairing, settings and screenshots stay as they are. Your computer will ask for its "
                          "password.");
}
QString later() { return QStringLiteral("Later"); }
QString updateNow() { return QStringLiteral("Update now"); }
// Two spaces, an arrow, then two more spaces between the versions.
QString versionLine(const QString &from, const QString &to) { return from + QStringLiteral("  \u2192  ") + to; }
QString downloading() { return QStringLiteral("Downloading\u2026"); }
QString checkingDownload() { return QStringLiteral("Checking the download\u2026"); }
QString installing() { return QStringLiteral("Installing\u2026"); }
QString installingCaption() { return QStringLiteral("Your computer is asking for its password."); }
QString restarting() { return QStringLiteral("Restarting ") + appName() + QStringLiteral("\u2026"); }

QString percent(double fraction)
{
    // NaN, infinities, zero and negative values all give "0%".
    if (!std::isfinite(fraction) || fraction <= 0)
        return QStringLiteral("0%");
    // std::round rounds halves away from zero.
    const long long whole = std::llround(std::min(fraction, 1.0) * 100.0);
    return QString::number(whole) + QLatin1Char('%');
}

QString failedTitle() { return QStringLiteral("\u2715 Couldn't update."); }
QString failedDownload() { return QStringLiteral("The download didn't finish. Check your internet connection."); }
QString failedSafetyCheck() { return QStringLiteral("The download didn't pass the safety check. Nothing was installed."); }
QString failedInstall() { return QStringLiteral("The installer didn't finish."); }
QString close() { return QStringLiteral("Close"); }
QString tryAgain() { return QStringLiteral("Try again"); }
QString checking() { return QStringLiteral("Checking for updates\u2026"); }
QString newest(const QString &version)
{
    // The check mark and the first space come first; UpdateView splits the text at that space so
    // it can colour the mark alone.
    return QStringLiteral("\u2713 ") + appName() + QLatin1Char(' ') + version + QStringLiteral(" is the newest version.");
}
QString couldNotCheck() { return QStringLiteral("Couldn't check for updates. Check your internet connection."); }
QString ok() { return QStringLiteral("OK"); }

} // namespace kelvandrum::UpdateText
