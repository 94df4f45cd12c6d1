/*
 * Gives each tray icon state a text name and draws its look with QPainter in an 18-point square.
 * `frames` asks `arrowOpacities` for one opacity per frame, paints each frame through `draw` on a
 * 36-pixel bitmap, and, when asked, wraps the marks in a contrasting ring through `haloColor` and
 * `withHalo`. Each frame is then tagged with `accessibilityText` under `descriptionKey`. Nothing
 * is kept between calls, so the same arguments always draw the same pictures.
 */
#include "shell/StatusIcon.h"

#include "base/AppInfo.h"
#include "base/EnumText.h"
#include "shell/Theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>
#include <numbers>

namespace kelvandrum {

namespace IconStates {

namespace {
// Each state paired with its raw name; `rawValue` and `fromRawValue` both look up through this
// table, so a new state needs an entry here.
constexpr EnumText<IconState> texts[] = {
    {IconState::idle, "idle"}, {IconState::unpaired, "unpaired"}, {IconState::sending, "sending"},
    {IconState::sent, "sent"}, {IconState::failed, "failed"},
};
} // namespace

QString rawValue(IconState state)
{
    return QString::fromLatin1(textOf(texts, state));
}

std::optional<IconState> fromRawValue(const QString &raw)
{
    return valueOf(texts, raw);
}

} // namespace IconStates

namespace StatusIcon {

namespace {

QColor labelColor()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

void strokeBracket(QPainter &painter, QPointF a, QPointF corner, QPointF b)
{
    QPainterPath path(a);
    path.lineTo(corner);
    path.lineTo(b);
    painter.drawPath(path);
}

} // namespace

bool isTemplate(IconState state)
{
    // The three one-colour looks; sent and failed paint their own theme colours over the brackets.
    return state == IconState::idle || state == IconState::unpaired || state == IconState::sending;
}

QString accessibilityText(IconState state)
{
    QString text = QString::fromLatin1(AppInfo::appName);
    switch (state) {
    case IconState::idle: break;
    case IconState::unpaired: text += QStringLiteral(", not paired"); break;
    case IconState::sending: text += QStringLiteral(", sending"); break;
    case IconState::sent: text += QStringLiteral(", sent"); break;
    case IconState::failed: text += QStringLiteral(", couldn't send"); break;
    }
    return text;
}

QList<double> arrowOpacities(IconState state, bool reduceMotion)
{
    // A single value means `frames` draws a single still image.
    if (state != IconState::sending || reduceMotion)
        return {1.0};
    // A cosine swing from 1 down to the lowest opacity and back, starting fully opaque.
    const double middle = (1.0 + pulseLowestOpacity) / 2;
    // With a lowest opacity of 0.35: middle 0.675 and swing 0.325, so frame 0 is 1.0, frame 2 (cos
    // = 0) is 0.675 and frame 4 (cos = −1) is 0.35.
    const double swing = (1.0 - pulseLowestOpacity) / 2;
    QList<double> values;
    for (int i = 0; i < pulseFrameCount; ++i)
        values.append(middle + swing * std::cos(2 * std::numbers::pi * i / pulseFrameCount));
    return values;
}

namespace {

// The marks' own colour decides the ring's: light around dark marks, dark around light ones.
QColor haloColor(IconState state, std::optional<QColor> foreground)
{
    const QColor base = foreground.value_or(isTemplate(state) ? QColor(Qt::black) : labelColor());
    // Black marks have lightness 0 and get a white ring; the ring is at alpha 0.9.
    QColor ring = base.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
    ring.setAlphaF(0.9f);
    return ring;
}

// The ring: the marks' coverage, in the ring's colour, spread by the halo width in every direction,
// under the marks themselves.
QImage withHalo(const QImage &marks, const QColor &ring)
{
    QImage tinted = marks;
    {
        QPainter painter(&tinted);
        // SourceIn keeps each pixel's coverage from the marks but replaces its colour with the
        // ring's.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), ring);
    }
    QImage result(marks.size(), marks.format());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // In pixels: a halo width of 1 point at scale 2 reaches 2 pixels, and the loop stamps the
    // tinted copy at the 12 nonzero offsets inside that disc.
    const int reach = int(std::lround(haloWidth * scale));
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            if (dx * dx + dy * dy <= reach * reach && (dx != 0 || dy != 0))
                painter.drawImage(QPoint(dx, dy), tinted);
        }
    }
    // The original marks go on last so that the ring stays underneath them.
    painter.drawImage(QPoint(0, 0), marks);
    return result;
}

} // namespace

QList<QImage> frames(IconState state, bool reduceMotion, std::optional<QColor> foreground, Halo halo)
{
    // 18 points × 2 gives 36 pixels a side.
    const int side = int(sideInPoints) * scale;
    QList<QImage> result;
    for (const double opacity : arrowOpacities(state, reduceMotion)) {
        QImage frame(side, side, QImage::Format_ARGB32_Premultiplied);
        // A null image still takes the place of its frame, so the list keeps one entry per opacity
        // and `image` can take its first element.
        if (frame.isNull()) {
            result.append(QImage());
            continue;
        }
        frame.fill(Qt::transparent);
        {
            QPainter painter(&frame);
            painter.setRenderHint(QPainter::Antialiasing);
            // From here on, `draw` works in points.
            painter.scale(scale, scale);
            draw(painter, state, opacity, reduceMotion, foreground);
        }
        if (halo == Halo::contrasting)
            frame = withHalo(frame, haloColor(state, foreground));
        // A ratio of 2 makes the 36-pixel bitmap show as 18 points.
        frame.setDevicePixelRatio(scale);
        frame.setText(QString::fromLatin1(descriptionKey), accessibilityText(state));
        result.append(frame);
    }
    return result;
}

QImage image(IconState state, bool reduceMotion, std::optional<QColor> foreground, Halo halo)
{
    return frames(state, reduceMotion, foreground, halo).constFirst();
}

void draw(QPainter &painter, IconState state, double arrowOpacity, bool reduceMotion,
          std::optional<QColor> foreground)
{
    painter.save();
    // The marks are placed with y growing upward from the bottom-left corner.
    painter.translate(0, sideInPoints);
    // Flipping makes y grow upward: the point (2, 3.5) lands 14.5 points below the top edge.
    painter.scale(1, -1);

    const QColor base = foreground.value_or(isTemplate(state) ? QColor(Qt::black) : labelColor());
    QPen pen(base, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    strokeBracket(painter, {5.5, 3.5}, {2, 3.5}, {2, 7});
    strokeBracket(painter, {9, 3.5}, {12.5, 3.5}, {12.5, 7});
    strokeBracket(painter, {5.5, 14}, {2, 14}, {2, 10.5});
    // The top-right corner gets its bracket only in the result looks; in the other looks the arrow
    // ends in that corner at (15.5, 16.5).
    if (state == IconState::sent || state == IconState::failed)
        strokeBracket(painter, {9, 14}, {12.5, 14}, {12.5, 10.5});

    switch (state) {
    case IconState::idle:
    case IconState::unpaired:
    case IconState::sending: {
        const bool pulsing = state == IconState::sending && !reduceMotion;
        QColor arrow = base;
        // Multiplying by the base alpha keeps a translucent foreground translucent in every pulse
        // frame.
        arrow.setAlphaF(float(pulsing ? arrowOpacity : 1.0) * base.alphaF());
        pen.setColor(arrow);
        painter.setPen(pen);
        painter.drawLine(QPointF(7.5, 8.5), QPointF(15.5, 16.5));
        QPainterPath head(QPointF(11, 16.5));
        head.lineTo(15.5, 16.5);
        head.lineTo(15.5, 12);
        // Without the pulse, a filled head is what tells sending apart from idle.
        if (state == IconState::sending && reduceMotion) {
            // The still sign of sending: a solid head, filled and not stroked.
            head.closeSubpath();
            head.setFillRule(Qt::WindingFill);
            painter.fillPath(head, arrow);
        } else {
            painter.drawPath(head);
        }
        // The wait-coloured dot sits in the bottom-right corner, spanning 13.5 to 17.5 across and
        // 0.5 to 4.5 up.
        if (state == IconState::unpaired) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::wait());
            painter.drawEllipse(QRectF(13.5, 0.5, 4, 4));
        }
        break;
    }
    case IconState::sent: {
        pen.setColor(Theme::ok());
        painter.setPen(pen);
        QPainterPath check(QPointF(4.8, 8.6));
        check.lineTo(6.8, 6.5);
        check.lineTo(10.2, 11.2);
        painter.drawPath(check);
        break;
    }
    case IconState::failed:
        pen.setColor(Theme::fail());
        painter.setPen(pen);
        // An exclamation mark: a vertical stroke, then a filled dot below it.
        painter.drawLine(QPointF(7.25, 12), QPointF(7.25, 8.4));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::fail());
        painter.drawEllipse(QRectF(6.35, 5, 1.8, 1.8));
        break;
    }
    // This undoes the flip, pen and brush, as `draw` promises its caller.
    painter.restore();
}

} // namespace StatusIcon

} // namespace kelvandrum
