#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>

// Names of screenshot files: "Screenshot 2024-03-05 at 14.07.09.png", with " 2", " 3"… before
// ".png" when the plain name is taken.
namespace kelvandrum::ScreenshotFileNamer {

// The first free name for a picture saved at `date`, written in `timeZone` with Western digits and
// the Gregorian calendar whatever the user's locale.
QString fileName(const QDateTime &date, const QTimeZone &timeZone, const std::function<bool(const QString &)> &isTaken);

// True for names this program makes (the ".png" in any letter case). Clean-ups delete nothing else,
// so pictures the user put into our folders survive them.
bool isScreenshotName(const QString &name);

} // namespace kelvandrum::ScreenshotFileNamer
