#pragma once

#include <QSize>
#include <QString>

#include <chrono>

// Every text and fixed value of the clipboard image window.
namespace kelvandrum::ClipboardText {

inline QString windowTitle() { return QStringLiteral("Clipboard image"); }
inline QString noImage() { return QStringLiteral("No image on the clipboard."); }
inline QString hint() { return QStringLiteral("Drag on the picture to draw."); }
inline QString tool() { return QStringLiteral("Tool"); }
inline QString copied() { return QStringLiteral("Copied"); }
inline QString copyFailed() { return QStringLiteral("Couldn't copy the drawing."); }
inline QString undo() { return QStringLiteral("Undo"); }
inline QString clear() { return QStringLiteral("Clear"); }
inline QString copy() { return QStringLiteral("Copy"); }
inline QString frameName() { return QStringLiteral("ClipboardImageWindow"); }

// The window's content size and its smallest content size, in points.
inline constexpr QSize defaultSize{480, 360};
inline constexpr QSize minimumSize{320, 220};
// Unchanged polls after which a picture whose clipboard lost its image is blanked.
inline constexpr int emptyChecksBeforeBlank = 5;
inline constexpr std::chrono::milliseconds pollInterval{400};
// How far the pointer moves before a press becomes a drag, in points (Qt's own default is 10).
inline constexpr int dragThreshold = 2;

} // namespace kelvandrum::ClipboardText
