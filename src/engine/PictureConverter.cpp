#include "engine/PictureConverter.h"

#include "engine/ImagePool.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

namespace engine {

namespace {

// Where a dimension of the picture starts and how long it is, for shownPart(): the same
// number of pixels off each end, a multiple of 8, leaving 8 to 15 beyond what shows. The part
// keeps the picture's centre, and its length keeps its remainder by 16, on which FFmpeg's
// converters choose their paths; within the margin lies all their handling of an edge.
std::pair<int, int> shownSpan(int picture, int frame)
{
    constexpr int Margin = 8;
    const int outside = (picture - frame) / 2;
    const int cut = outside >= 2 * Margin ? (outside - Margin) / 8 * 8 : 0;
    return {cut, picture - 2 * cut};
}

// Chroma of fewer samples than pixels spreads over a length that is no multiple of its step by
// steps that depend on the length: such a picture is converted whole along it.
bool columnsConvertWhole(const AVFrame& picture)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(picture.format));
    return desc && picture.width % (1 << desc->log2_chroma_w) != 0;
}

bool rowsConvertWhole(const AVFrame& picture)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(picture.format));
    return desc && picture.height % (1 << desc->log2_chroma_h) != 0;
}

// The frame's planes from `at` on, which lies on an 8-pixel boundary of the picture.
void planesAt(const AVFrame& f, QPoint at, const uint8_t* (&planes)[4])
{
    const auto format = AVPixelFormat(f.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    for (int i = 0; i < 4; ++i) {
        planes[i] = f.data[i];
        if (!f.data[i] || !desc || (i == 1 && (desc->flags & AV_PIX_FMT_FLAG_PAL)))
            continue; // a palette stays as it is
        // Planes 1 and 2 hold the chroma, as FFmpeg crops them.
        const bool chroma = i == 1 || i == 2;
        const int rows = chroma ? at.y() >> desc->log2_chroma_h : at.y();
        const int bytes = at.x() > 0 ? av_image_get_linesize(format, at.x(), i) : 0;
        planes[i] += qsizetype(rows) * f.linesize[i] + std::max(bytes, 0);
    }
}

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

QRect PictureConverter::shownPart(const AVFrame& picture, QSize frame)
{
    const auto [x, width] = columnsConvertWhole(picture) ? std::pair(0, picture.width)
                                                         : shownSpan(picture.width, frame.width());
    const auto [y, height] = rowsConvertWhole(picture) ? std::pair(0, picture.height)
                                                       : shownSpan(picture.height, frame.height());
    return QRect(x, y, width, height);
}

QRgb PictureConverter::topLeft(const AVFrame& picture)
{
    // A corner 16 pixels and the picture's remainder by 16 long: its length keeps the
    // remainder on which the converters choose their paths.
    const auto corner = [](int length) { return length < 32 ? length : 16 + length % 16; };
    const int width = columnsConvertWhole(picture) ? picture.width : corner(picture.width);
    const int height = rowsConvertWhole(picture) ? picture.height : corner(picture.height);
    const QImage image = toRgb32(picture, QRect(0, 0, width, height), QImage());
    return image.isNull() ? qRgb(0, 0, 0) : image.pixel(0, 0);
}

QImage PictureConverter::toRgb32(const AVFrame& f, const QRect& part, QImage into)
{
    QImage image = fitting(std::move(into), part.width(), part.height());
    if (image.isNull())
        return image;
    const auto format = AVPixelFormat(f.format);
    const uint8_t* planes[4];
    planesAt(f, part.topLeft(), planes);
    if (format == AV_PIX_FMT_PAL8) {
        applyPalette(planes[0], f.linesize[0], reinterpret_cast<const quint32*>(f.data[1]), image);
        return image;
    }
    const std::tuple<int, int, int> source{part.width(), part.height(), format};
    if (!m_sws || source != m_swsSource) {
        sws_freeContext(m_sws);
        m_sws = sws_getContext(part.width(), part.height(), format, part.width(), part.height(),
                               AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr, nullptr);
        m_swsSource = source;
    }
    if (!m_sws) {
        image.fill(Qt::black);
        return image;
    }
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_sws, planes, f.linesize, 0, part.height(), dst, dstStride);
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

QImage PictureConverter::indexedCopy(const AVFrame& f, const QRect& part)
{
    QImage image(part.size(), QImage::Format_Indexed8);
    if (image.isNull())
        return image;
    const uint8_t* planes[4];
    planesAt(f, part.topLeft(), planes);
    for (int y = 0; y < part.height(); ++y)
        std::memcpy(image.scanLine(y), planes[0] + qsizetype(y) * f.linesize[0],
                    size_t(part.width()));
    const auto* palette = reinterpret_cast<const QRgb*>(f.data[1]);
    image.setColorTable(QList<QRgb>(palette, palette + 256));
    return image;
}

} // namespace engine
