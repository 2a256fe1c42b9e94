#include "engine/PictureConverter.h"

#include "engine/ImagePool.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace engine {

namespace {

QImage fitting(QImage into, int width, int height)
{
    if (into.width() == width && into.height() == height && into.format() == QImage::Format_RGB32 &&
        into.isDetached())
        return into;
    return paddedImage(width, height, QImage::Format_RGB32);
}

// RGB32 wants an opaque alpha byte; a palette carries anything there.
void applyPalette(const uchar* indices, qsizetype stride, const quint32* palette, QImage& out)
{
    quint32 opaque[256];
    for (int i = 0; i < 256; ++i)
        opaque[i] = palette[i] | 0xff000000u;
    const int width = out.width();
    for (int y = 0; y < out.height(); ++y) {
        const uchar* in = indices + y * stride;
        auto* line = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = opaque[in[x]];
    }
}

} // namespace

PictureConverter::~PictureConverter()
{
    sws_freeContext(m_sws);
}

QImage PictureConverter::toRgb32(const AVFrame& f, QImage into)
{
    QImage image = fitting(std::move(into), f.width, f.height);
    if (image.isNull())
        return image;
    const auto format = AVPixelFormat(f.format);
    if (format == AV_PIX_FMT_PAL8) {
        applyPalette(f.data[0], f.linesize[0], reinterpret_cast<const quint32*>(f.data[1]), image);
        return image;
    }
    const std::tuple<int, int, int> source{f.width, f.height, format};
    if (!m_sws || source != m_swsSource) {
        sws_freeContext(m_sws);
        m_sws = sws_getContext(f.width, f.height, format, f.width, f.height, AV_PIX_FMT_RGB32,
                               SWS_POINT, nullptr, nullptr, nullptr);
        m_swsSource = source;
    }
    if (!m_sws) {
        image.fill(Qt::black);
        return image;
    }
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_sws, f.data, f.linesize, 0, f.height, dst, dstStride);
    // RGB32 wants an opaque alpha byte; sources with alpha may carry anything there.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA)) {
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] |= 0xff000000u;
        }
    }
    return image;
}

QImage PictureConverter::indexedToRgb32(const QImage& indexed, QImage into)
{
    QImage image = fitting(std::move(into), indexed.width(), indexed.height());
    if (image.isNull())
        return image;
    quint32 palette[256] = {};
    const QList<QRgb> table = indexed.colorTable();
    std::memcpy(palette, table.constData(), size_t(std::min<qsizetype>(table.size(), 256)) * 4);
    applyPalette(indexed.constBits(), indexed.bytesPerLine(), palette, image);
    return image;
}

QImage PictureConverter::indexedCopy(const AVFrame& f)
{
    QImage image(f.width, f.height, QImage::Format_Indexed8);
    if (image.isNull())
        return image;
    for (int y = 0; y < f.height; ++y)
        std::memcpy(image.scanLine(y), f.data[0] + qsizetype(y) * f.linesize[0], size_t(f.width));
    const auto* palette = reinterpret_cast<const QRgb*>(f.data[1]);
    image.setColorTable(QList<QRgb>(palette, palette + 256));
    return image;
}

} // namespace engine
