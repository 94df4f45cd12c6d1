#pragma once

#include <QString>
#include <QStringList>

// What the app leaves on this computer outside its settings: the private scratch folder, named
// after the app, that the screenshot capture and the update use. It sits in the user's runtime
// folder when that folder is the user's own with mode 0700, else in the user's cache folder; both
// are listed, as either may have been used.
namespace kelvandrum::AppLeftovers {

struct Places {
    QString runtimeFolder; // empty when there is none
    QString cacheFolder;
};

// The current user's folders: $XDG_RUNTIME_DIR (only when it is the user's own, mode 0700) and the
// generic cache folder.
Places forThisUser();

// The leftover locations, in order: the scratch folder in the runtime folder (when there is one),
// then the one in the cache folder.
QStringList paths(const Places &places, const QString &bundleID);

// Removes every location that is there: a folder with all its contents, a link as a link (never
// what it points to). Only an absent location counts as done; one whose attributes cannot be read
// otherwise fails like one that could not be removed. Throws UninstallError: refused with the cache
// folder when `bundleID` is not the app's own (nothing touched), else couldNotRemove with the
// first location that failed, after trying them all.
void remove(const Places &places, const QString &bundleID);

} // namespace kelvandrum::AppLeftovers
