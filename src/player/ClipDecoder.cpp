#include "player/ClipDecoder.h"

#include "player/AviHeader.h"
#include "player/ByteSource.h"
#include "player/ImagePool.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace player {

namespace {

// Decoded pictures of a clip are kept when all of them fit in this.
constexpr qint64 CacheBudget = 64ll * 1024 * 1024;
// More chunks than this are not a clip anyone plays; the table stays small.
constexpr int MaxChunks = 1 << 20;
// How far past the target a reordering decoder may be fed before we give up on it.
constexpr int MaxReorderDelay = 16;

using Palette = std::array<quint32, 256>;

void quietLibraries()
{
    static std::once_flag once;
    // Broken files are expected; the decoders' complaints would only clutter stderr.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FrameDeleter
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct CodecDeleter
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// libavformat reads the headers (codec, its parameters, the index) through this.
struct IoState
{
    ByteSource* source = nullptr;
    qint64 pos = 0;
};

int ioRead(void* opaque, uint8_t* buf, int size)
{
    auto* io = static_cast<IoState*>(opaque);
    const qint64 n = io->source->readAt(io->pos, buf, size);
    if (n < 0)
        return AVERROR(EIO);
    if (n == 0)
        return AVERROR_EOF;
    io->pos += n;
    return int(n);
}

int64_t ioSeek(void* opaque, int64_t offset, int whence)
{
    auto* io = static_cast<IoState*>(opaque);
    if (whence & AVSEEK_SIZE)
        return io->source->size();
    qint64 target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = io->pos + offset;
        break;
    case SEEK_END:
        target = io->source->size() + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    io->pos = target;
    return target;
}

// What libavformat tells us at open: how to set up the decoder, which chunks are key frames
// and the palette from the stream format. It is closed again right after.
struct DemuxResult
{
    AVCodecParameters* params = nullptr;
    std::vector<qint64> keyPositions; // chunk header positions flagged key in the index
    bool haveIndex = false;
    bool havePalette = false;
    Palette palette{};

    ~DemuxResult() { avcodec_parameters_free(&params); }
};

bool demux(ByteSource& source, int streamNumber, DemuxResult& out)
{
    IoState io{&source, 0};
    constexpr int BufferSize = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    if (!buffer)
        return false;
    AVIOContext* avio = avio_alloc_context(buffer, BufferSize, 0, &io, ioRead, nullptr, ioSeek);
    if (!avio) {
        av_free(buffer);
        return false;
    }
    AVFormatContext* fmt = avformat_alloc_context();
    bool ok = false;
    if (fmt) {
        fmt->pb = avio;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        // avformat_open_input frees fmt when it fails.
        if (avformat_open_input(&fmt, nullptr, av_find_input_format("avi"), nullptr) == 0) {
            if (streamNumber < int(fmt->nb_streams) &&
                fmt->streams[streamNumber]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                AVStream* st = fmt->streams[streamNumber];
                for (unsigned i = 0; i < fmt->nb_streams; ++i)
                    fmt->streams[i]->discard =
                        int(i) == streamNumber ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
                const int entries = avformat_index_get_entries_count(st);
                out.haveIndex = entries > 0;
                out.keyPositions.reserve(size_t(std::max(0, entries)));
                for (int i = 0; i < entries; ++i) {
                    const AVIndexEntry* e = avformat_index_get_entry(st, i);
                    if (e && (e->flags & AVINDEX_KEYFRAME))
                        out.keyPositions.push_back(e->pos);
                }
                std::sort(out.keyPositions.begin(), out.keyPositions.end());
                out.params = avcodec_parameters_alloc();
                ok = out.params && avcodec_parameters_copy(out.params, st->codecpar) >= 0;
                // The palette from the stream format rides on the first packet read.
                AVPacket* pkt = av_packet_alloc();
                for (int tries = 0; ok && pkt && tries < 4; ++tries) {
                    if (av_read_frame(fmt, pkt) < 0)
                        break;
                    const bool video = pkt->stream_index == streamNumber;
                    size_t size = 0;
                    const uint8_t* pal = av_packet_get_side_data(pkt, AV_PKT_DATA_PALETTE, &size);
                    if (video && pal && size >= AVPALETTE_SIZE) {
                        std::memcpy(out.palette.data(), pal, AVPALETTE_SIZE);
                        out.havePalette = true;
                    }
                    av_packet_unref(pkt);
                    if (video)
                        break;
                }
                av_packet_free(&pkt);
            }
            avformat_close_input(&fmt);
        }
    }
    av_freep(&avio->buffer);
    avio_context_free(&avio);
    return ok;
}

} // namespace

// An AVI clip decoded through FFmpeg.
class AviDecoder final : public ClipDecoder
{
public:
    struct Chunk
    {
        qint64 pos = 0;
        quint32 size = 0;
        bool key = false;
        int ordinal = -1;    // which decoded picture shows at this chunk (-1: none yet)
        int keyOrdinal = -1; // key chunks: the ordinal of their own picture, once known
        int palette = 0;     // index into m_palettes
    };

    ClipInfo m_info;
    std::unique_ptr<ByteSource> m_source;
    std::vector<Chunk> m_chunks;
    std::vector<int> m_pictureChunk; // ordinal -> chunk that holds that picture
    std::vector<Palette> m_palettes;
    bool m_havePalette = false;
    bool m_reorders = false;

    std::unique_ptr<AVCodecContext, CodecDeleter> m_codec;
    PacketPtr m_packet;
    // Chunks are read into recycled buffers: a fresh large allocation per frame costs page
    // faults that show in the decode rate of big uncompressed clips.
    AVBufferPool* m_packetPool = nullptr;
    int m_packetPoolSize = 0;
    SwsContext* m_sws = nullptr;
    // What m_sws converts from. sws_getCachedContext cannot tell: the context adjusts its own
    // flags and formats while it sets up, so it would be built anew for every picture.
    std::tuple<int, int, int> m_swsSource{0, 0, AV_PIX_FMT_NONE};

    // Decoder position.
    bool m_valid = false;   // false: the next request seeks
    bool m_drained = false; // end of stream was signalled; only a seek continues
    int m_nextChunk = 0;    // next chunk to feed
    int m_lastPalette = -1; // palette sent with the last packet (-1: send it again)
    bool m_syncing = false; // reordering decoders: waiting for the key picture
    int m_syncChunk = 0;
    int m_nextOrdinal = 0; // reordering decoders: ordinal of the next picture out
    int m_target = -1;     // ordinal m_current stands for
    FramePtr m_current;    // the picture shown for m_target (may be an earlier one held)
    int m_currentOrdinal = -1;
    std::deque<std::pair<int, FramePtr>> m_pending; // pictures decoded ahead of the target

    // RGB pictures.
    std::vector<QImage> m_cache; // by ordinal; empty when the clip does not fit the budget
    QImage m_currentImage;
    ImagePool m_pool; // streamed clips: the pictures made before
    int m_currentImageOrdinal = -1;

    ~AviDecoder() override
    {
        m_current.reset();
        m_pending.clear();
        m_codec.reset();
        av_buffer_pool_uninit(&m_packetPool);
        sws_freeContext(m_sws);
    }

    static std::unique_ptr<AviDecoder> open(std::unique_ptr<ByteSource> source);

    const ClipInfo& info() const override { return m_info; }
    int chunkCount() const override { return int(m_chunks.size()); }
    QImage frame(int n) override;
    QByteArray rawFrame(int n) override;

private:
    bool showOrdinal(int ordinal);
    void seekTo(int keyChunk);
    bool feedNext();
    void receiveFrames();
    void takeFrame(FramePtr frame);
    int bestKeyFor(int ordinal) const;
    QImage toImage(const AVFrame* frame, QImage image);
    QImage blank() const;
};

std::unique_ptr<AviDecoder> AviDecoder::open(std::unique_ptr<ByteSource> source)
{
    quietLibraries();
    if (!source)
        return nullptr;
    const std::optional<AviHeader> header = parseAviHeader(*source);
    if (!header)
        return nullptr;

    DemuxResult demuxed;
    if (!demux(*source, header->videoStream, demuxed))
        return nullptr;
    const AVCodec* codec = avcodec_find_decoder(demuxed.params->codec_id);
    if (!codec)
        return nullptr;

    auto d = std::make_unique<AviDecoder>();
    d->m_info.frameCount = header->frameCount;
    d->m_info.width = header->width;
    d->m_info.height = header->height;
    d->m_info.framePeriodUs = header->framePeriodUs;

    d->m_codec.reset(avcodec_alloc_context3(codec));
    if (!d->m_codec || avcodec_parameters_to_context(d->m_codec.get(), demuxed.params) < 0)
        return nullptr;
    // One thread: frames come out exactly in order, with no pipeline to fill.
    d->m_codec->thread_count = 1;
    d->m_codec->thread_type = 0;
    if (avcodec_open2(d->m_codec.get(), codec, nullptr) < 0)
        return nullptr;
    d->m_packet.reset(av_packet_alloc());
    if (!d->m_packet)
        return nullptr;

    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    const bool intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    d->m_reorders = desc && (desc->props & AV_CODEC_PROP_REORDER);

    AviChunkMap map = scanAviChunks(*source, header->videoStream, MaxChunks);
    d->m_chunks.resize(map.chunks.size());
    int ordinal = -1;
    bool firstKey = true;
    for (size_t i = 0; i < map.chunks.size(); ++i) {
        Chunk& c = d->m_chunks[i];
        c.pos = map.chunks[i].pos;
        c.size = map.chunks[i].size;
        if (c.size > 0) {
            ++ordinal;
            d->m_pictureChunk.push_back(int(i));
            c.key = firstKey || intraOnly ||
                    std::binary_search(demuxed.keyPositions.begin(), demuxed.keyPositions.end(),
                                       c.pos - 8);
            firstKey = false;
            // Without reordering a picture shows at its own chunk; with it, only the first
            // key picture is known to come out first. Others are learnt while decoding.
            if (c.key && (!d->m_reorders || ordinal == 0))
                c.keyOrdinal = ordinal;
        }
        c.ordinal = ordinal;
    }
    if (d->m_pictureChunk.empty())
        return nullptr;

    // Palettes: the one from the stream format, then one more for each change.
    d->m_havePalette = demuxed.havePalette || !map.paletteChanges.empty();
    d->m_palettes.push_back(demuxed.palette);
    size_t next = 0;
    for (size_t i = 0; i < d->m_chunks.size(); ++i) {
        bool changed = false;
        while (next < map.paletteChanges.size() && map.paletteChanges[next].beforeChunk <= int(i)) {
            const auto& change = map.paletteChanges[next++];
            if (!changed) {
                d->m_palettes.push_back(d->m_palettes.back());
                changed = true;
            }
            std::copy(change.colours.begin(), change.colours.end(),
                      d->m_palettes.back().begin() + change.first);
        }
        d->m_chunks[i].palette = int(d->m_palettes.size()) - 1;
    }

    quint32 largest = 0;
    for (const Chunk& c : d->m_chunks)
        largest = std::max(largest, c.size);
    if (largest > 0 && largest <= 16u * 1024 * 1024) {
        d->m_packetPoolSize = int(largest);
        d->m_packetPool =
            av_buffer_pool_init(size_t(largest) + AV_INPUT_BUFFER_PADDING_SIZE, nullptr);
    }

    const qint64 frameBytes = qint64(header->width) * header->height * 4;
    if (frameBytes * qint64(d->m_pictureChunk.size()) <= CacheBudget)
        d->m_cache.resize(d->m_pictureChunk.size());
    d->m_source = std::move(source);
    return d;
}

int AviDecoder::bestKeyFor(int ordinal) const
{
    // The last key chunk at or before the target's picture whose own picture is known.
    const int limit = std::min(m_pictureChunk[size_t(ordinal)], chunkCount() - 1);
    for (int i = limit; i >= 0; --i) {
        const Chunk& c = m_chunks[size_t(i)];
        if (c.key && c.keyOrdinal >= 0 && c.keyOrdinal <= ordinal)
            return i;
    }
    return m_pictureChunk.front();
}

void AviDecoder::seekTo(int keyChunk)
{
    avcodec_flush_buffers(m_codec.get());
    m_pending.clear();
    m_nextChunk = keyChunk;
    m_lastPalette = -1;
    m_drained = false;
    m_valid = true;
    m_syncing = m_reorders;
    m_syncChunk = keyChunk;
    m_nextOrdinal = m_chunks[size_t(keyChunk)].keyOrdinal;
}

bool AviDecoder::feedNext()
{
    while (m_nextChunk < chunkCount() && m_chunks[size_t(m_nextChunk)].size == 0)
        ++m_nextChunk; // zero-length chunks: nothing to decode, the picture holds
    if (m_nextChunk >= chunkCount()) {
        if (!m_drained) {
            avcodec_send_packet(m_codec.get(), nullptr);
            m_drained = true;
            receiveFrames();
        }
        return false;
    }
    const int index = m_nextChunk++;
    const Chunk& c = m_chunks[size_t(index)];
    AVPacket* pkt = m_packet.get();
    const int size = int(std::min<quint32>(c.size, INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE));
    if (m_packetPool && size <= m_packetPoolSize) {
        pkt->buf = av_buffer_pool_get(m_packetPool);
        if (!pkt->buf)
            return true;
        pkt->data = pkt->buf->data;
        pkt->size = size;
        std::memset(pkt->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    } else if (av_new_packet(pkt, size) < 0) {
        return true;
    }
    const qint64 got = m_source->readAt(c.pos, pkt->data, pkt->size);
    if (got != pkt->size) {
        av_packet_unref(pkt);
        return true; // unreadable now: the picture holds
    }
    pkt->pts = pkt->dts = index;
    if (c.key)
        pkt->flags |= AV_PKT_FLAG_KEY;
    // The decoder learns the palette only from side data: again after every seek and on
    // every change.
    if (m_havePalette && c.palette != m_lastPalette) {
        if (uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE)) {
            std::memcpy(side, m_palettes[size_t(c.palette)].data(), AVPALETTE_SIZE);
            m_lastPalette = c.palette;
        }
    }
    int ret = avcodec_send_packet(m_codec.get(), pkt);
    if (ret == AVERROR(EAGAIN)) {
        receiveFrames();
        ret = avcodec_send_packet(m_codec.get(), pkt);
    }
    av_packet_unref(pkt);
    receiveFrames();
    return true;
}

void AviDecoder::receiveFrames()
{
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame || avcodec_receive_frame(m_codec.get(), frame.get()) < 0)
            return;
        takeFrame(std::move(frame));
    }
}

void AviDecoder::takeFrame(FramePtr frame)
{
    if (frame->width <= 0 || frame->height <= 0)
        return;
    qint64 pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    const bool knownChunk = pts >= 0 && pts < chunkCount() && m_chunks[size_t(pts)].size > 0;
    int ordinal;
    if (!m_reorders) {
        if (!knownChunk)
            return;
        ordinal = m_chunks[size_t(pts)].ordinal;
    } else {
        if (m_syncing) {
            // Pictures before the key one (open-GOP leaders) cannot be right after a seek.
            if (pts != m_syncChunk)
                return;
            m_syncing = false;
        }
        ordinal = m_nextOrdinal++;
        if (ordinal >= int(m_pictureChunk.size()))
            return;
        if (knownChunk) {
            Chunk& c = m_chunks[size_t(pts)];
            if (c.key && c.keyOrdinal < 0)
                c.keyOrdinal = ordinal;
        }
    }
    m_pending.emplace_back(ordinal, std::move(frame));
}

bool AviDecoder::showOrdinal(int ordinal)
{
    if (m_valid && m_target == ordinal)
        return m_current != nullptr;
    const int key = bestKeyFor(ordinal);
    const int keyOrdinal = m_chunks[size_t(key)].keyOrdinal;
    // Go on from here when a seek would not skip anything; otherwise start at the key.
    const bool forward = m_valid && !m_drained && ordinal > m_target &&
                         (keyOrdinal <= m_target || key < m_nextChunk);
    if (!forward)
        seekTo(key);

    const int targetChunk = m_pictureChunk[size_t(ordinal)];
    const int delay = m_reorders ? MaxReorderDelay : 0;
    auto reached = [&] {
        for (const auto& p : m_pending)
            if (p.first >= ordinal)
                return true;
        return false;
    };
    while (!reached()) {
        // Without reordering the picture is out once its chunk is in; with it, allow a few more.
        if (m_nextChunk > targetChunk &&
            m_chunks[size_t(m_nextChunk - 1)].ordinal - ordinal >= delay)
            break;
        if (!feedNext())
            break;
    }

    // Take the latest picture at or before the target; a missing one holds the last good one.
    while (!m_pending.empty() && m_pending.front().first <= ordinal) {
        m_currentOrdinal = m_pending.front().first;
        m_current = std::move(m_pending.front().second);
        m_pending.pop_front();
    }
    m_target = ordinal;
    return m_current != nullptr;
}

QImage AviDecoder::blank() const
{
    QImage image(m_info.width, m_info.height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// Converts the decoded picture into `image`, an unshared RGB32 picture of the clip's size made
// by paddedImage: the converter may write past the end of each row.
QImage AviDecoder::toImage(const AVFrame* f, QImage image)
{
    if (image.isNull())
        return image;
    const auto format = AVPixelFormat(f->format);
    const bool sameSize = f->width == m_info.width && f->height == m_info.height;
    const std::tuple<int, int, int> source{f->width, f->height, format};
    if (!m_sws || source != m_swsSource) {
        sws_freeContext(m_sws);
        m_sws = sws_getContext(f->width, f->height, format, m_info.width, m_info.height,
                               AV_PIX_FMT_RGB32, sameSize ? SWS_POINT : SWS_BILINEAR, nullptr,
                               nullptr, nullptr);
        m_swsSource = source;
    }
    if (!m_sws) {
        image.fill(Qt::black);
        return image;
    }
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    // RGB32 wants an opaque alpha byte; sources with alpha (or a palette) may carry anything.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc && (desc->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL))) {
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] |= 0xff000000u;
        }
    }
    return image;
}

QImage AviDecoder::frame(int n)
{
    if (n < 1)
        return {};
    n = std::min(n, chunkCount());
    const int ordinal = m_chunks[size_t(n - 1)].ordinal;
    if (ordinal < 0)
        return blank(); // zero-length chunks before the first picture
    if (!m_cache.empty() && !m_cache[size_t(ordinal)].isNull())
        return m_cache[size_t(ordinal)];
    if (!showOrdinal(ordinal))
        return {};
    if (m_currentImageOrdinal != m_currentOrdinal || m_currentImage.isNull()) {
        // Cached pictures are handed out for good; a streamed one's memory serves again.
        const bool streamed = m_cache.empty();
        const auto [width, height] = std::pair(m_info.width, m_info.height);
        m_currentImage =
            toImage(m_current.get(), streamed ? m_pool.take(width, height, QImage::Format_RGB32)
                                              : paddedImage(width, height, QImage::Format_RGB32));
        if (streamed)
            m_pool.keep(m_currentImage);
        m_currentImageOrdinal = m_currentOrdinal;
    }
    if (!m_cache.empty() && m_currentOrdinal == ordinal)
        m_cache[size_t(ordinal)] = m_currentImage;
    return m_currentImage;
}

QByteArray AviDecoder::rawFrame(int n)
{
    if (n < 1 || n > chunkCount())
        return {};
    const int ordinal = m_chunks[size_t(n - 1)].ordinal;
    if (ordinal < 0 || !showOrdinal(ordinal))
        return {};
    const AVFrame* f = m_current.get();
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

std::unique_ptr<ClipDecoder> ClipDecoder::openFile(const QString& path)
{
    return AviDecoder::open(ByteSource::openFile(path));
}

std::unique_ptr<ClipDecoder> ClipDecoder::openMemory(const QByteArray& bytes)
{
    return AviDecoder::open(ByteSource::fromBytes(bytes));
}

} // namespace player
