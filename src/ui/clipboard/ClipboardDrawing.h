#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace kelvandrum {

// The tools, in the order of the tool picker.
enum class ClipboardTool { pen, square, circle };
// The pen colours, in the order of the swatches.
enum class ClipboardColor { red, black, green, blue };

namespace ClipboardTools {
inline constexpr ClipboardTool allCases[] = {ClipboardTool::pen, ClipboardTool::square, ClipboardTool::circle};
QString rawValue(ClipboardTool tool);
std::optional<ClipboardTool> fromRawValue(const QString &raw);
} // namespace ClipboardTools

namespace ClipboardColors {
inline constexpr ClipboardColor allCases[] = {ClipboardColor::red, ClipboardColor::black, ClipboardColor::green,
                                              ClipboardColor::blue};
QString rawValue(ClipboardColor color);
// The pen colour of the theme; the screen and the copied picture both use it.
QColor color(ClipboardColor color);
} // namespace ClipboardColors

// One stroke over the picture. Points are fractions of the picture's size, (0, 0) top left and y
// growing downward; the width is a fraction of the picture's width. So a stroke keeps its place and
// its relative thickness at any displayed size and in the full-size copy.
struct ClipboardStroke {
    QList<QPointF> points;
    double width = 0;
    ClipboardTool tool = ClipboardTool::pen;
    ClipboardColor color = ClipboardColor::red;

    // The stroke's outline in a space of the given size (y down).
    QPainterPath path(QSizeF size) const;

    friend bool operator==(const ClipboardStroke &, const ClipboardStroke &) = default;
};

namespace ClipboardDrawing {

// Strokes each stroke over the painter's device of the given size, in order, with round caps and
// joins; the painter's state is restored afterwards. Used for the screen and for the copy alike.
void paint(QPainter &painter, QSizeF size, const QList<ClipboardStroke> &strokes);

// The picture with the strokes burnt in, at the picture's pixel size and dots per metre, drawn on
// an RGBA copy so that a greyscale or palette picture takes coloured strokes; null on failure.
// Pure: any thread.
QImage render(const QImage &picture, const QList<ClipboardStroke> &strokes);
// A picture as PNG bytes; empty on failure. Any thread.
QByteArray encode(const QImage &picture);
// `render` encoded as PNG; empty on failure. Any thread.
QByteArray png(const QImage &picture, const QList<ClipboardStroke> &strokes);

} // namespace ClipboardDrawing

} // namespace kelvandrum
