/*
 * Swaps one colour for another in an RGB32 picture, row by row.
 */
#include "engine/Keying.h"

namespace engine {

void keyInPlace(QImage& picture, QRgb key, QRgb fill)
{
    if (picture.isNull() || picture.format() != QImage::Format_RGB32)
        return;
    // Alpha is forced on both sides, so key 0x00ff00ff matches pixel 0xffff00ff.
    const QRgb opaqueKey = key | 0xff000000u;
    const int width = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // Branch-free, so it vectorises.
        for (int x = 0; x < width; ++x)
            line[x] = (line[x] | 0xff000000u) == opaqueKey ? fill : line[x];
    }
}

} // namespace engine
