#include "clipboard/ClipboardDrawing.h"

#include "base/EnumText.h"
#include "shell/Theme.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvandrum {

namespace {
constexpr EnumText<ClipboardTool> toolNames[] = {
    {ClipboardTool::pen, "Pen"}, {ClipboardTool::square, "Square"}, {ClipboardTool::circle, "Circle"}};
constexpr EnumText<ClipboardColor> colorNames[] = {{ClipboardColor::red, "Red"},
                                                   {ClipboardColor::black, "Black"},
                                                   {ClipboardColor::green, "Green"},
                                                   {ClipboardColor::blue, "Blue"}};
} // namespace

namespace ClipboardTools {
QString rawValue(ClipboardTool tool)
{
    return QString::fromLatin1(textOf(toolNames, tool));
}
std::optional<ClipboardTool> fromRawValue(const QString &raw)
{
    return valueOf(toolNames, raw);
}
} // namespace ClipboardTools

namespace ClipboardColors {
QString rawValue(ClipboardColor color)
{
    return QString::fromLatin1(textOf(colorNames, color));
}
QColor color(ClipboardColor color)
{
    switch (color) {
    case ClipboardColor::red: return Theme::penRed();
    case ClipboardColor::black: return Theme::penBlack();
    case ClipboardColor::green: return Theme::penGreen();
    case ClipboardColor::blue: return Theme::penBlue();
    }
    Q_UNREACHABLE();
    return {};
}
} // namespace ClipboardColors

QPainterPath ClipboardStroke::path(QSizeF size) const
{
    QPainterPath result;
    if (points.isEmpty())
        return result;
    const auto scaled = [size](QPointF p) { return QPointF(p.x() * size.width(), p.y() * size.height()); };
    if (tool == ClipboardTool::pen) {
        result.moveTo(scaled(points.first()));
        for (const QPointF &p : points)
            result.lineTo(scaled(p));
        return result;
    }
    const QPointF a = scaled(points.first());
    const QPointF b = scaled(points.last());
    const QRectF rect(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                      QSizeF(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
    if (tool == ClipboardTool::square)
        result.addRect(rect);
    else
        result.addEllipse(rect);
    return result;
}

namespace ClipboardDrawing {

void paint(QPainter &painter, QSizeF size, const QList<ClipboardStroke> &strokes)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (const ClipboardStroke &stroke : strokes) {
        QPen pen(ClipboardColors::color(stroke.color), stroke.width * size.width(), Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        const QPainterPath path = stroke.path(size);
        // A pen stroke of one point is a line of length zero; Qt draws nothing for an empty path,
        // so the dot its round cap makes is drawn as a point.
        if (stroke.tool == ClipboardTool::pen && stroke.points.size() >= 1
            && std::all_of(stroke.points.cbegin(), stroke.points.cend(),
                           [&](QPointF p) { return p == stroke.points.first(); }))
            painter.drawPoint(path.elementAt(0));
        else
            painter.drawPath(path);
    }
    painter.restore();
}

QImage render(const QImage &picture, const QList<ClipboardStroke> &strokes)
{
    if (picture.isNull())
        return {};
    // Painting straight onto a greyscale or palette picture would turn every stroke grey or into
    // the nearest palette entry. convertToFormat keeps the pixel size, the dots per metre and the
    // colour space.
    QImage canvas = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return {};
    QPainter painter(&canvas);
    if (!painter.isActive())
        return {};
    // QImage is y-down like the strokes: no flip.
    paint(painter, QSizeF(canvas.width(), canvas.height()), strokes);
    painter.end();
    return canvas;
}

QByteArray png(const QImage &picture, const QList<ClipboardStroke> &strokes)
{
    return encode(render(picture, strokes));
}

QByteArray encode(const QImage &canvas)
{
    if (canvas.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(canvas))
        return {};
    return bytes;
}

} // namespace ClipboardDrawing

} // namespace kelvandrum
