/*
 * Fixed English texts and point sizes for the screenshot history window; only count builds its
 * text from an argument.
 */
#include "history/HistoryText.h"

namespace kelvandrum::HistoryText {

QString windowTitle() { return QStringLiteral("Screenshot history"); }
QSize defaultSize() { return {640, 420}; }
QSize minimumSize() { return {480, 320}; }
QString remove() { return QStringLiteral("Delete"); }
QString showInFinder() { return QStringLiteral("Show in Folder"); }
QString copy() { return QStringLiteral("Copy"); }
QString empty() { return QStringLiteral("No screenshots yet. Each Take screenshot is kept here for 30 days."); }
QString copied() { return QStringLiteral("Copied to the clipboard."); }
QString readFailed() { return QStringLiteral("Couldn't read that screenshot. It may have been moved."); }
QString trashFailed() { return QStringLiteral("Couldn't move it to the Trash."); }
QString revealFailed() { return QStringLiteral("Couldn't show it in a folder."); }

QString count(qsizetype n)
{
    // Exactly one takes the singular; any other value, 0 included, takes the plural, e.g. 0 gives
    // "0 screenshots, kept 30 days".
    if (n == 1)
        return QStringLiteral("1 screenshot, kept 30 days");
    return QString::number(n) + QStringLiteral(" screenshots, kept 30 days");
}

} // namespace kelvandrum::HistoryText
