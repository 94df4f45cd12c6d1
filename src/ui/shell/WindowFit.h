#pragma once

class QWidget;

namespace kelvandrum {

// Sizes a fixed-size window's view around its text: `width` points wide (wider only when the
// layout's minimum is), and `height` points high or as high as the layout needs at that width,
// so a wrapping text longer than the window was made for makes it taller instead of being cut.
// Called again after every change of what the view shows; the window follows.
void fitToText(QWidget *view, double widthPoints, double heightPoints);

} // namespace kelvandrum
