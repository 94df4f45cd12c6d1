#pragma once

#include <QColor>
#include <QFont>

#include <cstdint>

// The one source of the program's look: the three signal colours, the four pens, the fonts of every
// window and a few fixed widths. The icon, the menu and the windows read the same values, so they
// agree exactly. Sizes are in points, the same points as the fonts': pixels() turns one into pixels
// by the factor a font gets, so a window keeps its proportions around its text at any dpi.
namespace kelvandrum::Theme {

inline constexpr double windowWidth = 360;
inline constexpr double padding = 20;
inline constexpr double penWidth = 4;
inline constexpr double bodySize = 13;
inline constexpr double windowTitleSize = 15;
inline constexpr double captionSize = 11;
inline constexpr double pairingCodeSize = 34;
inline constexpr double versionJumpSize = 24;

inline constexpr std::uint32_t okHex = 0x1F9D8B;
inline constexpr std::uint32_t waitHex = 0xC98A1B;
inline constexpr std::uint32_t failHex = 0xD64545;

// Pixels per point: the screen's logical dpi / 72 (4/3 at 96 dpi), as Qt sizes a font in points.
double pixelsPerPoint();
// A size in points, in whole pixels.
int pixels(double points);

// An opaque sRGB colour from 0xRRGGBB; the top byte is ignored.
QColor color(std::uint32_t hex);

// Signal colours. The widget form and the "Color" form are the same colour: Qt has one colour type,
// the second names are kept so every caller reads the name it knows.
const QColor &ok();
const QColor &wait();
const QColor &fail();
const QColor &okColor();
const QColor &waitColor();
const QColor &failColor();

const QColor &penRed();
const QColor &penBlack();
const QColor &penGreen();
const QColor &penBlue();

// Fonts are made afresh on each call from the application's font: a QFont kept in a static would
// outlive the application object that owns the font database. Main thread only, like every widget.
QFont bodyFont();
QFont windowTitleFont();
QFont captionFont();
// Every digit the same width, so a changing number does not shift its line.
QFont pairingCodeFont();
QFont versionJumpFont();

} // namespace kelvandrum::Theme
