#pragma once

#include "uninstall/UninstallReport.h"

#include <QString>
#include <QStringList>

// Every text of the uninstall window.
namespace kelvandrum::UninstallText {

QString alsoScreenshots();
QString pairedMacStays();
QString working();
QString cancel();
QString uninstall();
QString quit();
QString removedPrefix();
QString leftForYou();
// What the uninstall removes, one row each, in order.
QStringList bullets();

QString intro();
QString confirmTitle();
QString doneTitle();
// The received-screenshots folder, with "~" for the home folder.
QString screenshotsFolderText();
QString screenshotsCaption();
QString screenshotsKept();
QString systemSettingsLine();
QString receiptLine(const QString &packageID);
// How the program files go, which the uninstall leaves to whoever installed them.
QString programFilesLine();

// "Removed: " and what the report removed; the settings always, as they go when the app quits.
QString removedText(const UninstallReport &report);
// "Not needed here: " and the steps this computer had nothing to do for.
QString notNeededText(const QList<UninstallItem> &items);
// The sentence for a failed step and what the user can do about it.
QString failureLine(const UninstallFailure &failure);

} // namespace kelvandrum::UninstallText
