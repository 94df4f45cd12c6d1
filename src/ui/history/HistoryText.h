#pragma once

#include <QSize>
#include <QString>

// Every text and size of the screenshot history window.
namespace kelvandrum::HistoryText {

QString windowTitle();
// The window's content size and its smallest content size, in points.
QSize defaultSize();
QSize minimumSize();
QString remove();
QString showInFinder();
QString copy();
QString empty();
QString copied();
QString readFailed();
QString trashFailed();
QString revealFailed();
// "1 screenshot, kept 30 days", "2 screenshots, kept 30 days"; no digit grouping.
QString count(qsizetype n);

} // namespace kelvandrum::HistoryText
