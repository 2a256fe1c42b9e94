#include "player/Keying.h"

#include <cstring>

namespace player {

QImage keyed(const QImage& picture, std::optional<QRgb> key, QRgb fill, ImagePool* pool)
{
    if (!key || picture.isNull() || picture.format() != QImage::Format_RGB32)
        return picture;
    QImage out = picture; // the picture itself until a pixel really changes
    const int width = picture.width();
    const int height = picture.height();
    const qsizetype stride = picture.bytesPerLine() / qsizetype(sizeof(QRgb));
    const QRgb* source = reinterpret_cast<const QRgb*>(picture.constBits());
    QRgb* target = nullptr;
    qsizetype targetStride = 0;
    const QRgb opaqueKey = *key | 0xff000000u;
    for (int y = 0; y < height; ++y) {
        const QRgb* line = source + y * stride;
        // Most lines hold no key pixel: a branch-free pass finds out (and vectorises).
        bool hit = false;
        for (int x = 0; x < width; ++x)
            hit |= (line[x] | 0xff000000u) == opaqueKey;
        if (!hit)
            continue;
        if (!target) {
            out = pool ? pool->take(width, height, QImage::Format_RGB32)
                       : paddedImage(width, height, QImage::Format_RGB32);
            if (out.isNull())
                return picture;
            target = reinterpret_cast<QRgb*>(out.bits());
            targetStride = out.bytesPerLine() / qsizetype(sizeof(QRgb));
            // The two may lay their rows out differently (a decoded picture is padded).
            for (int row = 0; row < height; ++row)
                std::memcpy(target + row * targetStride, source + row * stride,
                            size_t(width) * sizeof(QRgb));
        }
        QRgb* targetLine = target + y * targetStride;
        for (int x = 0; x < width; ++x) {
            if ((line[x] | 0xff000000u) == opaqueKey)
                targetLine[x] = fill;
        }
    }
    if (pool && target)
        pool->keep(out);
    return out;
}

} // namespace player
