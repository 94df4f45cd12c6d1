#pragma once

#include <QString>

// Every text of the update feature a person sees. The two menu lines are the menu's own texts, and
// the password prompt is the install step's.
namespace kelvandrum::UpdateText {

QString menuCheck();
QString menuUpdate(const QString &version);
QString passwordPrompt(const QString &version);
QString windowTitle();
QString readyTitle();
QString readyBody();
QString later();
QString updateNow();
QString versionLine(const QString &from, const QString &to);
QString downloading();
QString checkingDownload();
QString installing();
QString installingCaption();
QString restarting();
// A fraction as a whole percentage: not finite or at most 0 gives "0%", above 1 gives "100%",
// halves round away from zero.
QString percent(double fraction);
QString failedTitle();
QString failedDownload();
QString failedSafetyCheck();
QString failedInstall();
QString close();
QString tryAgain();
QString checking();
QString newest(const QString &version);
QString couldNotCheck();
QString ok();

} // namespace kelvandrum::UpdateText
