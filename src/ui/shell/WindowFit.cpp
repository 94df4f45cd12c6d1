#include "shell/WindowFit.h"

#include "shell/Theme.h"

#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace kelvandrum {

void fitToText(QWidget *view, double widthPoints, double heightPoints)
{
    QLayout *layout = view->layout();
    if (!layout)
        return;
    // Sizes asked before the style has polished the widgets may differ from those they show with.
    view->ensurePolished();
    // A box layout keeps its height-for-width per width until it is invalidated, and a text that
    // changed inside a nested widget only invalidates that widget's layout.
    for (QLayout *inner : view->findChildren<QLayout *>())
        inner->invalidate();
    layout->invalidate();
    const int width = std::max(Theme::pixels(widthPoints), layout->totalMinimumSize().width());
    int needed = layout->totalMinimumSize().height();
    if (layout->hasHeightForWidth())
        needed = std::max(needed, layout->totalHeightForWidth(width));
    else
        needed = std::max(needed, layout->totalSizeHint().height());
    view->setFixedSize(width, std::max(Theme::pixels(heightPoints), needed));
}

} // namespace kelvandrum
