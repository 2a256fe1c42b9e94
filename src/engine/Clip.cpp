#include "engine/Clip.h"

#include "engine/AviHeader.h"
#include "engine/AviIndex.h"
#include "engine/ByteSource.h"
#include "engine/ChunkIndex.h"
#include "engine/FrameCache.h"
#include "engine/ImagePool.h"
#include "engine/Keying.h"
#include "engine/PictureConverter.h"
#include "engine/Sandbox.h"
#include "engine/StreamFormat.h"
#include "engine/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include <mutex>
#include <optional>
#include <utility>

namespace engine {

namespace {

// More chunks than this are not a clip anyone plays; the table stays small.
constexpr int MaxChunks = 1 << 20;

void quietLibraries()
{
    static std::once_flag once;
    // Broken files are expected; the decoders' complaints would only clutter stderr.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// An AVI clip: the chunk index, the decoder, the converter and the cache, put together.
class AviClip final : public Clip
{
public:
    static std::unique_ptr<AviClip> open(std::unique_ptr<ByteSource> source, QString* whyNot,
                                         std::stop_token stop, clip::Confinement confinement);

    const clip::ClipInfo& info() const override { return m_info; }
    int chunkCount() const override { return m_index->chunkCount(); }
    QImage frame(int n, std::stop_token stop) override;
    QRgb firstCorner() const override { return m_firstCorner; }
    void keyPictures(QRgb key, QRgb fill) override;
    QByteArray rawFrame(int n) override;
    clip::OpenAgain opener() const override;

private:
    QImage give(int ordinal, const QImage& kept);
    QImage blank();
    QImage keyed(QImage converted) const;
    QRect shownPartOf(const AVFrame& picture) const;

    clip::ClipInfo m_info;
    std::shared_ptr<ByteSource> m_source; // shared with the openers of more decoders
    clip::Confinement m_confinement = clip::Confinement::None;
    std::unique_ptr<ChunkIndex> m_index;
    std::unique_ptr<VideoDecoder> m_decoder;
    PictureConverter m_converter;
    FrameCache m_cache;
    ImagePool m_pool;    // the pictures handed out before, whose memory serves again
    QSize m_pictureSize; // the part of the first picture that shows
    QRgb m_firstCorner = 0;
    QImage m_blank; // for zero-length chunks before the first picture, made when needed
    QImage m_given; // the picture the last frame() call gave
    int m_givenOrdinal = -1;
    struct Keying
    {
        QRgb key;
        QRgb fill;
    };
    std::optional<Keying> m_keying; // when transparent
};

std::unique_ptr<AviClip> AviClip::open(std::unique_ptr<ByteSource> source, QString* whyNot,
                                       std::stop_token stop, clip::Confinement confinement)
{
    quietLibraries();
    if (!source)
        return nullptr;
    // Everything from here on parses the clip.
    if (confinement == clip::Confinement::Sandboxed)
        Sandbox::confineThisThread();
    const std::optional<AviHeader> header = parseAviHeader(*source, whyNot);
    if (!header)
        return nullptr;
    std::optional<StreamFormat> stream = readStreamFormat(*header, whyNot);
    if (!stream)
        return nullptr;
    std::optional<IndexedChunks> chunks = indexAviChunks(*source, *header, MaxChunks, stop);
    if (!chunks) {
        if (whyNot)
            *whyNot = QStringLiteral("cancelled");
        return nullptr;
    }

    auto clip = std::make_unique<AviClip>();
    clip->m_info.frameCount = header->frameCount;
    clip->m_info.width = header->width;
    clip->m_info.height = header->height;
    clip->m_info.framePeriodUs = header->framePeriodUs;

    const AVCodecDescriptor* desc = avcodec_descriptor_get(stream->params->codec_id);
    const bool intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    clip->m_index = std::make_unique<ChunkIndex>(chunks->map, intraOnly,
                                                 stream->palette ? &*stream->palette : nullptr);
    clip->m_decoder = VideoDecoder::open(*stream->params, *clip->m_index, *source, whyNot);
    if (!clip->m_decoder)
        return nullptr;
    clip->m_source = std::move(source);
    clip->m_confinement = confinement;

    // The first picture tells whether anything can be shown, and its real size and format.
    const AVFrame* first =
        clip->m_index->pictureCount() > 0 ? clip->m_decoder->picture(0, stop) : nullptr;
    if (!first) {
        if (whyNot)
            *whyNot = stop.stop_requested() ? QStringLiteral("cancelled")
                                            : QStringLiteral("no picture could be decoded");
        return nullptr;
    }
    const bool palettised = first->format == AV_PIX_FMT_PAL8;
    const QRect shown = clip->shownPartOf(*first);
    const qint64 pixels = qint64(shown.width()) * shown.height();
    clip->m_cache.setUp(clip->m_index->pictureCount(), palettised ? pixels + 1024 : pixels * 4,
                        stream->params->codec_id == AV_CODEC_ID_RAWVIDEO);
    clip->m_pictureSize = shown.size();
    // Frame 1 is the blank when the first chunk is empty.
    clip->m_firstCorner =
        clip->m_index->chunk(0).ordinal < 0 ? qRgb(0, 0, 0) : clip->m_converter.topLeft(*first);
    return clip;
}

QImage AviClip::frame(int n, std::stop_token stop)
{
    if (n < 1)
        return {};
    n = std::min(n, chunkCount());
    const int ordinal = m_index->chunk(n - 1).ordinal;
    if (ordinal < 0)
        return blank(); // zero-length chunks before the first picture
    if (ordinal == m_givenOrdinal)
        return m_given;
    if (const QImage& kept = m_cache.find(ordinal); !kept.isNull())
        return give(ordinal, kept);

    const AVFrame* picture = m_decoder->picture(ordinal, std::move(stop));
    if (!picture)
        return {};
    const int decoded = m_decoder->pictureOrdinal();
    if (decoded == m_givenOrdinal)
        return m_given; // the picture holds
    const QRect part = shownPartOf(*picture);
    if (m_cache.keeps() && decoded == ordinal) {
        const QImage kept = picture->format == AV_PIX_FMT_PAL8
                                ? PictureConverter::indexedCopy(*picture, part)
                                : keyed(m_converter.toRgb32(*picture, part, QImage()));
        m_cache.keep(ordinal, kept);
        return give(ordinal, kept);
    }
    m_given = QImage(); // it may serve again: nobody else may hold it any more
    m_given = keyed(m_converter.toRgb32(
        *picture, part, m_pool.take(part.width(), part.height(), QImage::Format_RGB32)));
    m_pool.keep(m_given);
    m_givenOrdinal = decoded;
    return m_given;
}

// A kept picture: handed out as it is when it is RGB32, converted into recycled memory when
// it is palettised.
QImage AviClip::give(int ordinal, const QImage& kept)
{
    if (kept.format() == QImage::Format_Indexed8) {
        m_given = QImage();
        m_given = keyed(PictureConverter::indexedToRgb32(
            kept, m_pool.take(kept.width(), kept.height(), QImage::Format_RGB32)));
        m_pool.keep(m_given);
    } else {
        m_given = kept;
    }
    m_givenOrdinal = ordinal;
    return m_given;
}

// As large as every picture: made only for the clips that need it.
QImage AviClip::blank()
{
    if (m_blank.isNull()) {
        QImage black(m_pictureSize, QImage::Format_RGB32);
        black.fill(Qt::black);
        m_blank = keyed(std::move(black));
    }
    return m_blank;
}

void AviClip::keyPictures(QRgb key, QRgb fill)
{
    m_keying = Keying{key, fill};
    // What was converted before is unkeyed: none of it is handed out again.
    m_cache.forget();
    m_given = QImage();
    m_givenOrdinal = -1;
    keyInPlace(m_blank, key, fill);
}

// Of a picture larger than the clip's frame only what shows in it is converted.
QRect AviClip::shownPartOf(const AVFrame& picture) const
{
    return PictureConverter::shownPart(picture, QSize(m_info.width, m_info.height));
}

// A picture just converted, keyed in place: nobody else holds it yet.
QImage AviClip::keyed(QImage converted) const
{
    if (m_keying)
        keyInPlace(converted, m_keying->key, m_keying->fill);
    return converted;
}

QByteArray AviClip::rawFrame(int n)
{
    if (n < 1 || n > chunkCount())
        return {};
    const int ordinal = m_index->chunk(n - 1).ordinal;
    const AVFrame* f = ordinal >= 0 ? m_decoder->picture(ordinal) : nullptr;
    if (!f)
        return {};
    const auto format = AVPixelFormat(f->format);
    const int size = av_image_get_buffer_size(format, f->width, f->height, 1);
    if (size <= 0)
        return {};
    QByteArray bytes(size, Qt::Uninitialized);
    if (av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(bytes.data()), size, f->data,
                                f->linesize, format, f->width, f->height, 1) < 0)
        return {};
    return bytes;
}

clip::OpenAgain AviClip::opener() const
{
    return [source = std::shared_ptr<const ByteSource>(m_source),
            confinement = m_confinement](std::stop_token stop) {
        return std::unique_ptr<clip::ClipDecoder>(
            open(source->duplicate(), nullptr, std::move(stop), confinement));
    };
}

} // namespace

std::unique_ptr<Clip> openFile(const QString& path, QString* whyNot, std::stop_token stop,
                               clip::Confinement confinement)
{
    return AviClip::open(ByteSource::openFile(path, whyNot), whyNot, std::move(stop), confinement);
}

std::unique_ptr<Clip> openFileName(const QByteArray& fileName, QString* whyNot,
                                   std::stop_token stop, clip::Confinement confinement)
{
    return AviClip::open(ByteSource::openFileName(fileName, whyNot), whyNot, std::move(stop),
                         confinement);
}

std::unique_ptr<Clip> openSource(std::unique_ptr<ByteSource> source, QString* whyNot,
                                 std::stop_token stop)
{
    return AviClip::open(std::move(source), whyNot, std::move(stop), clip::Confinement::None);
}

std::unique_ptr<Clip> openMemory(const QByteArray& bytes, QString* whyNot, std::stop_token stop,
                                 clip::Confinement confinement)
{
    return AviClip::open(ByteSource::fromBytes(bytes), whyNot, std::move(stop), confinement);
}

} // namespace engine
