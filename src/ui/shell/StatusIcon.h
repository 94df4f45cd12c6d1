#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <array>
#include <optional>

class QPainter;

// The tray icon's looks and their drawing. Nothing here keeps state: every call draws afresh.
namespace kelvandrum {

enum class IconState { idle, unpaired, sending, sent, failed };

namespace IconStates {
inline constexpr std::array<IconState, 5> allCases = {IconState::idle, IconState::unpaired, IconState::sending,
                                                      IconState::sent, IconState::failed};
QString rawValue(IconState state);
std::optional<IconState> fromRawValue(const QString &raw);
} // namespace IconStates

namespace StatusIcon {

inline constexpr double sideInPoints = 18;
inline constexpr int scale = 2;
inline constexpr double strokeWidth = 1.5;
inline constexpr double pulseCycle = 0.8;
inline constexpr int pulseFrameCount = 8;
inline constexpr double pulseLowestOpacity = 0.35;
inline constexpr double pulseFrameInterval = pulseCycle / pulseFrameCount;

// A ring around the marks in a colour that stands out from theirs, so that they read on a panel of
// any colour (used when the tray does not say its own text colour).
enum class Halo { none, contrasting };
inline constexpr double haloWidth = 1.0; // in points

// The key under which each frame carries its accessibility text (QImage::text).
inline constexpr char descriptionKey[] = "Description";

// True for the one-colour looks (idle, unpaired, sending), drawn in the tray's text colour; false for
// the coloured results (sent, failed).
bool isTemplate(IconState state);

// The app's name and what the icon says, for screen readers.
QString accessibilityText(IconState state);

// The opacity of the arrow in each frame: eight values for a pulsing `sending`, else one value, 1.
QList<double> arrowOpacities(IconState state, bool reduceMotion);

// 36 × 36 pixel images at device pixel ratio 2 (18 × 18 points), never an empty list; each carries
// its accessibility text under `descriptionKey`. A frame whose bitmap cannot be allocated is a null
// image. Without a foreground, the one-colour looks are black and the results take the
// application's text colour.
// With a contrasting halo, each frame carries the ring around its marks.
QList<QImage> frames(IconState state, bool reduceMotion, std::optional<QColor> foreground, Halo halo = Halo::none);
QImage image(IconState state, bool reduceMotion, std::optional<QColor> foreground, Halo halo = Halo::none);

// Draws one look into the 18 × 18 point square at the painter's origin; the painter's unit must be
// the point. The coordinates inside are those of the drawing: origin at the bottom-left corner, y
// growing upward; the painter's state is restored afterwards.
void draw(QPainter &painter, IconState state, double arrowOpacity, bool reduceMotion,
          std::optional<QColor> foreground);

} // namespace StatusIcon

} // namespace kelvandrum
