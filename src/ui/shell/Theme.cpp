#include "shell/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace kelvandrum::Theme {

namespace {

QFont systemFont(double size, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(size);
    font.setWeight(weight);
    return font;
}

// The family the system's fixed-pitch font stands for, found once at its regular weight. Left to
// the font matcher, the generic "monospace" asked for at a weight its first family lacks may
// resolve to another family, and not the same one on every start.
QString fixedFamily()
{
    static const QString family = [] {
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QString resolved = QFontInfo(fixed).family();
        return resolved.isEmpty() ? fixed.family() : resolved;
    }();
    return family;
}

// Qt 6.4 cannot ask a proportional font for tabular digits, so the digit fonts take the system's
// fixed-pitch font, whose digits are the same width by construction.
QFont digitFont(double size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({fixedFamily()});
    font.setFixedPitch(true);
    font.setPointSizeF(size);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

double pixelsPerPoint()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return (screen ? screen->logicalDotsPerInchY() : 96.0) / 72.0;
}

int pixels(double points)
{
    return int(std::lround(points * pixelsPerPoint()));
}

QColor color(std::uint32_t hex)
{
    return QColor::fromRgbF(float(((hex >> 16) & 0xFF) / 255.0), float(((hex >> 8) & 0xFF) / 255.0),
                            float((hex & 0xFF) / 255.0), 1.0f);
}

// Function-local statics are initialised once even when several threads ask first.
const QColor &ok()
{
    static const QColor value = color(okHex);
    return value;
}

const QColor &wait()
{
    static const QColor value = color(waitHex);
    return value;
}

const QColor &fail()
{
    static const QColor value = color(failHex);
    return value;
}

const QColor &okColor()
{
    return ok();
}

const QColor &waitColor()
{
    return wait();
}

const QColor &failColor()
{
    return fail();
}

const QColor &penRed()
{
    static const QColor value(255, 45, 32);
    return value;
}

const QColor &penBlack()
{
    static const QColor value(0, 0, 0);
    return value;
}

const QColor &penGreen()
{
    static const QColor value(29, 179, 58);
    return value;
}

const QColor &penBlue()
{
    static const QColor value(21, 101, 255);
    return value;
}

QFont bodyFont()
{
    return systemFont(bodySize, QFont::Normal);
}

QFont windowTitleFont()
{
    return systemFont(windowTitleSize, QFont::DemiBold);
}

QFont captionFont()
{
    return systemFont(captionSize, QFont::Normal);
}

QFont pairingCodeFont()
{
    return digitFont(pairingCodeSize);
}

QFont versionJumpFont()
{
    return digitFont(versionJumpSize);
}

} // namespace kelvandrum::Theme
