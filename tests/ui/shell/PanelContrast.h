#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvandrum::test {

// Relative luminance of an sRGB colour, as contrast ratios are defined.
inline double luminance(const QColor &c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

inline double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon laid on a panel of one colour: how many of its pixels stand out from the panel by at
// least the contrast ratio 3 (the least for the parts of a picture one must make out).
inline int pixelsStandingOut(const QImage &icon, const QColor &panel)
{
    QImage onPanel(icon.size(), QImage::Format_RGB32);
    onPanel.fill(panel);
    {
        QPainter painter(&onPanel);
        QImage plain = icon;
        plain.setDevicePixelRatio(1);
        painter.drawImage(0, 0, plain);
    }
    int count = 0;
    for (int y = 0; y < onPanel.height(); ++y)
        for (int x = 0; x < onPanel.width(); ++x)
            count += contrast(onPanel.pixelColor(x, y), panel) >= 3 ? 1 : 0;
    return count;
}

} // namespace kelvandrum::test
