#include "engine/StreamFormat.h"

#include "engine/AviHeader.h"
#include "engine/FourccTags.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <cstdlib>
#include <cstring>
#include <limits>

namespace engine {

void CodecParametersDeleter::operator()(AVCodecParameters* p) const
{
    avcodec_parameters_free(&p);
}

namespace {

constexpr quint32 tag(const char (&s)[5])
{
    return quint32(quint8(s[0])) | quint32(quint8(s[1])) << 8 | quint32(quint8(s[2])) << 16 |
           quint32(quint8(s[3])) << 24;
}

quint32 le32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

quint16 le16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] | u[1] << 8);
}

// FFmpeg's AVI reader knows HEVC under these two tags beyond its published lists (its writer
// puts no FourCC on HEVC unless told).
constexpr fourcc::FourccTag ExtraVideoTags[] = {{tag("HEVC"), AV_CODEC_ID_HEVC},
                                                {tag("H265"), AV_CODEC_ID_HEVC}};

quint32 upper(quint32 fourcc)
{
    quint32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        quint32 c = fourcc >> shift & 0xff;
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        out |= c << shift;
    }
    return out;
}

// As FFmpeg looks a tag up in one list: the exact tag, else the first whose letters match
// whatever their case.
template <size_t N> int lookUp(const fourcc::FourccTag (&list)[N], quint32 fourcc)
{
    for (const fourcc::FourccTag& t : list) {
        if (t.tag == fourcc)
            return t.codec;
    }
    for (const fourcc::FourccTag& t : list) {
        if (upper(t.tag) == upper(fourcc))
            return t.codec;
    }
    return AV_CODEC_ID_NONE;
}

} // namespace

int codecForFourcc(quint32 fourcc)
{
    // The RIFF list first, then the QuickTime one that FFmpeg's AVI reader falls back to.
    for (int id : {lookUp(fourcc::RiffVideoTags, fourcc), lookUp(fourcc::MovVideoTags, fourcc),
                   lookUp(ExtraVideoTags, fourcc)}) {
        if (id != AV_CODEC_ID_NONE)
            return id;
    }
    return AV_CODEC_ID_NONE;
}

std::optional<StreamFormat> readStreamFormat(const AviHeader& header, QString* whyNot)
{
    auto fail = [whyNot](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return std::nullopt;
    };
    // BITMAPINFOHEADER: biSize, biWidth, biHeight, biPlanes, biBitCount, biCompression,
    // biSizeImage, two resolutions, biClrUsed, biClrImportant.
    constexpr qsizetype InfoSize = 40;
    const QByteArray& format = header.format;
    if (format.size() < InfoSize)
        return fail(QStringLiteral("no video stream format"));
    const char* b = format.constData();
    const qint32 width = qint32(le32(b + 4));
    const qint32 height = qint32(le32(b + 8));
    const int bitCount = le16(b + 14);
    const quint32 compression = le32(b + 16);
    const qint64 columns = std::abs(qint64(width)), rows = std::abs(qint64(height));
    if (columns * rows > AviHeader::MaxPixels)
        return fail(QStringLiteral("pictures of %1x%2, more than any screen shows (%3 pixels at "
                                   "most)")
                        .arg(columns)
                        .arg(rows)
                        .arg(AviHeader::MaxPixels));

    StreamFormat out;
    out.params.reset(avcodec_parameters_alloc());
    if (!out.params)
        return fail(QStringLiteral("out of memory"));
    AVCodecParameters& p = *out.params;
    p.codec_type = AVMEDIA_TYPE_VIDEO;
    p.codec_tag = compression;
    p.codec_id = AVCodecID(codecForFourcc(compression));
    // FFmpeg's reader keeps the stream header's XviD tag, which tells the decoder whose bugs
    // to work around.
    if (p.codec_id == AV_CODEC_ID_MPEG4 && header.handler == tag("XVID"))
        p.codec_tag = tag("XVID");
    p.width = width;
    p.height = height == std::numeric_limits<qint32>::min() ? 0 : std::abs(height);
    p.bits_per_coded_sample = bitCount;

    // What follows the header is the codec's setup data. Uncompressed rows stored bottom-up
    // (a positive height) are marked at its end, as the raw decoder expects.
    QByteArray extra = format.mid(InfoSize);
    const bool bottomUp = compression == 0 && height > 0;
    const qsizetype paletteEnd = extra.size();
    if (bottomUp)
        extra.append("BottomUp", 9);
    if (!extra.isEmpty()) {
        p.extradata =
            static_cast<uint8_t*>(av_mallocz(size_t(extra.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p.extradata)
            return fail(QStringLiteral("out of memory"));
        std::memcpy(p.extradata, extra.constData(), size_t(extra.size()));
        p.extradata_size = int(extra.size());
    }

    // The palette of a format of up to 8 bits stands at the end of that data: 1 << depth
    // entries of blue, green, red and a spare byte, or as many as there are.
    if (paletteEnd > 0 && bitCount <= 8) {
        const qsizetype bytes = std::min<qsizetype>(qsizetype(4) << bitCount, paletteEnd);
        const char* entries = extra.constData() + paletteEnd - bytes;
        Palette palette{};
        for (qsizetype i = 0; i < bytes / 4; ++i)
            palette[size_t(i)] = 0xff000000u | le32(entries + 4 * i);
        out.palette = palette;
    }
    return out;
}

} // namespace engine
