/*
 * Contrast is worked out from linear-light luminance; an ink that falls short is walked through
 * HSL lightness, one step at a time, until it passes.
 */
#include "platform/Ink.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Undoes the sRGB curve for a channel in 0..1, since the luminance weights apply to linear light.
double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor readableInk(const QColor& ink, const QColor& ground)
{
    if (contrastRatio(ink, ground) >= readableContrast)
        return ink;
    constexpr double withShading = 7;
    // Towards white or black, whichever stands further from the ground.
    const bool lighten = contrastRatio(Qt::white, ground) >= contrastRatio(Qt::black, ground);
    // A grey has hue -1, which fromHsl accepts, so it stays grey.
    const int hue = ink.hslHue();
    const int saturation = ink.hslSaturation();
    QColor result = ink;
    // On a ground of luminance 0.18 white reaches 4.57:1 and black 4.6:1, so the loop runs out and
    // leaves pure black.
    for (int lightness = ink.lightness(); lightness >= 0 && lightness <= 255;
         lightness += lighten ? 1 : -1) {
        result = QColor::fromHsl(hue, saturation, lightness);
        if (contrastRatio(result, ground) >= withShading)
            break;
    }
    return result;
}

} // namespace platform
