#include "player/Keying.h"

#include <cstring>

namespace player {

QImage keyed(const QImage& picture, std::optional<QRgb> key, QRgb fill, ImagePool* pool)
{
    if (!key || picture.isNull() || picture.format() != QImage::Format_RGB32)
        return picture;
    const int width = picture.width();
    const int height = picture.height();
    const qsizetype stride = picture.bytesPerLine() / qsizetype(sizeof(QRgb));
    const QRgb* source = reinterpret_cast<const QRgb*>(picture.constBits());
    const QRgb opaqueKey = *key | 0xff000000u;
    // Lines before the first key pixel are only read; from it on, each line is written to
    // the copy in one pass, keyed on the way (branch-free, so it vectorises).
    int first = 0;
    for (; first < height; ++first) {
        const QRgb* line = source + first * stride;
        bool hit = false;
        for (int x = 0; x < width; ++x)
            hit |= (line[x] | 0xff000000u) == opaqueKey;
        if (hit)
            break;
    }
    if (first == height)
        return picture; // the picture itself: no pixel changes
    QImage out = pool ? pool->take(width, height, QImage::Format_RGB32)
                      : paddedImage(width, height, QImage::Format_RGB32);
    if (out.isNull())
        return picture;
    QRgb* target = reinterpret_cast<QRgb*>(out.bits());
    const qsizetype targetStride = out.bytesPerLine() / qsizetype(sizeof(QRgb));
    // The two may lay their rows out differently (a decoded picture is padded).
    for (int y = 0; y < first; ++y)
        std::memcpy(target + y * targetStride, source + y * stride, size_t(width) * sizeof(QRgb));
    for (int y = first; y < height; ++y) {
        const QRgb* line = source + y * stride;
        QRgb* targetLine = target + y * targetStride;
        for (int x = 0; x < width; ++x)
            targetLine[x] = (line[x] | 0xff000000u) == opaqueKey ? fill : line[x];
    }
    if (pool)
        pool->keep(out);
    return out;
}

} // namespace player
