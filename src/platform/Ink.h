#pragma once

#include <QColor>

namespace platform {

// How far two colours stand apart to the eye: the ratio of their relative luminances (each plus
// 0.05), from 1 (the same) to 21 (black and white), as the WCAG define it. Alpha is ignored.
double contrastRatio(const QColor& a, const QColor& b);

// Text of normal size needs this much contrast with what it is drawn on.
constexpr double readableContrast = 4.5;

// `ink` itself where it is readable on `ground`; otherwise the same hue lightened on a dark
// ground (darkened on a light one) until it stands out 7:1, or as far as it goes. The room above
// 4.5 is for the styles, which shade a control's face away from its palette colour (Fusion draws
// a push button on a dark palette a good deal lighter).
QColor readableInk(const QColor& ink, const QColor& ground);

} // namespace platform
