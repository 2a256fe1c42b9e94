#include "engine/VideoDecoder.h"

#include "engine/AviHeader.h"
#include "engine/ByteSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

namespace engine {

namespace {

// How far past the target a reordering decoder may be fed before we give up on its picture,
// and how far past a trusted key its check may take.
constexpr int MaxReorderDelay = 16;
// Pictures kept from decoding past the target: the next few a play asks for.
constexpr size_t MaxAhead = 4;

} // namespace

void FrameDeleter::operator()(AVFrame* f) const
{
    av_frame_free(&f);
}

VideoDecoder::VideoDecoder(const ChunkIndex& index, ByteSource& source)
    : m_index(index), m_source(source)
{
}

VideoDecoder::~VideoDecoder()
{
    m_current.reset();
    m_measured.clear();
    m_ahead.clear();
    m_spare.reset();
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avcodec_parameters_free(&m_params);
    av_buffer_pool_uninit(&m_packetPool);
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(const AVCodecParameters& params,
                                                 const ChunkIndex& index, ByteSource& source,
                                                 QString* whyNot)
{
    auto fail = [whyNot](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };
    const AVCodec* codec = avcodec_find_decoder(params.codec_id);
    if (!codec) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(tag, params.codec_tag);
        return fail(QStringLiteral("no decoder for the codec %1").arg(QString::fromLatin1(tag)));
    }
    std::unique_ptr<VideoDecoder> d(new VideoDecoder(index, source));
    d->m_params = avcodec_parameters_alloc();
    if (!d->m_params || avcodec_parameters_copy(d->m_params, &params) < 0)
        return fail(QStringLiteral("out of memory"));
    if (!d->openCodec())
        return fail(QStringLiteral("the decoder for %1 refuses the stream")
                        .arg(QString::fromLatin1(codec->name)));
    d->m_packet = av_packet_alloc();
    if (!d->m_packet)
        return fail(QStringLiteral("out of memory"));

    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    d->m_reorders = desc && (desc->props & AV_CODEC_PROP_REORDER);
    const int chunks = index.chunkCount();
    d->m_keyOrdinals.assign(size_t(chunks), -1);
    d->m_distrusted.assign(size_t(chunks), false);
    d->m_failsFrom.assign(size_t(chunks), INT_MAX);
    for (int i = 0; i < chunks; ++i) {
        const ChunkIndex::Chunk& c = index.chunk(i);
        if (!c.key)
            continue;
        d->m_keyChunks.push_back(i);
        // Without reordering a picture shows at its own chunk; with it, only the first is
        // known to come out first.
        if (!d->m_reorders || c.ordinal == 0)
            d->m_keyOrdinals[size_t(i)] = c.ordinal;
    }

    const quint32 largest = index.largestChunk();
    if (largest > 0 && largest <= 16u * 1024 * 1024) {
        d->m_packetPoolSize = int(largest);
        d->m_packetPool =
            av_buffer_pool_init(size_t(largest) + AV_INPUT_BUFFER_PADDING_SIZE, nullptr);
    }
    return d;
}

bool VideoDecoder::openCodec()
{
    avcodec_free_context(&m_codec);
    const AVCodec* codec = avcodec_find_decoder(m_params->codec_id);
    m_codec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_codec || avcodec_parameters_to_context(m_codec, m_params) < 0)
        return false;
    // One thread: pictures come out exactly in order, with no pipeline to fill.
    m_codec->thread_count = 1;
    m_codec->thread_type = 0;
    return avcodec_open2(m_codec, codec, nullptr) >= 0;
}

// Where the picture of a key chunk falls: learnt, or trusted from the index; -1 when a check
// has shown that the index cannot be trusted there.
int VideoDecoder::keyOrdinal(int keyChunk) const
{
    const int learnt = m_keyOrdinals[size_t(keyChunk)];
    if (learnt >= 0 || m_distrusted[size_t(keyChunk)])
        return learnt;
    return m_index.chunk(keyChunk).ordinal;
}

// The last key chunk at or before the target's picture whose own picture does not come after
// the target.
int VideoDecoder::bestKeyFor(int ordinal) const
{
    const int limit = m_index.pictureChunk(ordinal);
    auto it = std::upper_bound(m_keyChunks.begin(), m_keyChunks.end(), limit);
    while (it != m_keyChunks.begin()) {
        const int key = *--it;
        const int at = keyOrdinal(key);
        if (at >= 0 && at <= ordinal && ordinal < m_failsFrom[size_t(key)])
            return key;
    }
    return m_index.pictureChunk(0);
}

void VideoDecoder::seekTo(int keyChunk)
{
    // A flush does not bring every decoder back from the end of the stream (H.264 keeps its
    // delayed pictures to itself after a second drain): that takes a new one.
    if (m_drained)
        openCodec();
    else
        avcodec_flush_buffers(m_codec);
    m_ahead.clear();
    m_lostAhead = false;
    m_measured.clear();
    m_nextChunk = keyChunk;
    m_seekKey = keyChunk;
    m_lastPalette = -1;
    m_drained = false;
    m_positioned = true;
    m_syncing = m_reorders;
    m_syncChunk = keyChunk;
    m_nextOrdinal = keyOrdinal(keyChunk);
    m_measuredKey = m_reorders && m_keyOrdinals[size_t(keyChunk)] < 0 ? keyChunk : -1;
    m_measureFailed = false;
    m_seekAgain = false;
}

bool VideoDecoder::measureFailed() const
{
    return m_measuredKey >= 0 &&
           (m_measureFailed || m_drained || m_measured.size() > size_t(MaxReorderDelay) ||
            m_nextChunk > m_measuredKey + 4 * MaxReorderDelay);
}

// After a seek to a key whose picture's place is not known yet: the pictures wait here until
// the first one that is not a B-frame comes out, which tells where they all fall.
void VideoDecoder::measure(int chunk, FramePtr frame)
{
    const bool bFrame = frame->pict_type == AV_PICTURE_TYPE_B;
    m_measured.push_back(std::move(frame));
    if (chunk == m_measuredKey || bFrame)
        return;
    const int keyAt = m_index.chunk(chunk).ordinal - 1;
    m_keyOrdinals[size_t(m_measuredKey)] = keyAt;
    m_measuredKey = -1;
    if (keyAt > m_goal) {
        m_measured.clear(); // the goal is a leading picture of this key: start earlier
        m_seekAgain = true;
        return;
    }
    m_nextOrdinal = keyAt;
    std::vector<FramePtr> measured = std::move(m_measured);
    for (FramePtr& f : measured)
        keep(m_nextOrdinal++, std::move(f));
}

bool VideoDecoder::feedNext()
{
    const int count = m_index.chunkCount();
    while (m_nextChunk < count && m_index.chunk(m_nextChunk).size == 0)
        ++m_nextChunk; // zero-length chunks: nothing to decode, the picture holds
    if (m_nextChunk >= count) {
        if (!m_drained) {
            avcodec_send_packet(m_codec, nullptr);
            m_drained = true;
            receiveFrames();
        }
        return false;
    }
    const int index = m_nextChunk++;
    const ChunkIndex::Chunk& c = m_index.chunk(index);
    AVPacket* pkt = m_packet;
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
    const qint64 got = m_source.readAt(c.pos, pkt->data, pkt->size);
    if (got != pkt->size) {
        av_packet_unref(pkt);
        return true; // unreadable now: the picture holds
    }
    pkt->pts = pkt->dts = index;
    if (c.key)
        pkt->flags |= AV_PKT_FLAG_KEY;
    // The decoder learns the palette only from side data: again after every seek and on
    // every change.
    if (m_index.hasPalette() && c.palette != m_lastPalette) {
        if (uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE)) {
            std::memcpy(side, m_index.palette(c.palette).data(), AVPALETTE_SIZE);
            m_lastPalette = c.palette;
        }
    }
    int ret = avcodec_send_packet(m_codec, pkt);
    if (ret == AVERROR(EAGAIN)) {
        receiveFrames();
        ret = avcodec_send_packet(m_codec, pkt);
    }
    av_packet_unref(pkt);
    receiveFrames();
    return true;
}

void VideoDecoder::receiveFrames()
{
    for (;;) {
        if (!m_spare)
            m_spare.reset(av_frame_alloc());
        if (!m_spare || avcodec_receive_frame(m_codec, m_spare.get()) < 0)
            return;
        takeFrame(std::move(m_spare));
    }
}

void VideoDecoder::takeFrame(FramePtr frame)
{
    // A broken stream may claim any size; pictures are made at the stream's own.
    constexpr int MaxDimension = AviHeader::MaxDimension;
    if (frame->width <= 0 || frame->height <= 0 || frame->width > MaxDimension ||
        frame->height > MaxDimension)
        return;
    const qint64 pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    const bool knownChunk =
        pts >= 0 && pts < m_index.chunkCount() && m_index.chunk(int(pts)).size > 0;
    if (!m_reorders) {
        if (knownChunk)
            keep(m_index.chunk(int(pts)).ordinal, std::move(frame));
        return;
    }
    if (m_syncing) {
        if (pts != m_syncChunk) {
            // A picture before the key one: a leading picture of an open group, which cannot
            // be right after a seek. A decoder that gives it leaves the key unmeasurable.
            if (m_measuredKey >= 0 && knownChunk && pts > m_syncChunk)
                m_measureFailed = true;
            return;
        }
        m_syncing = false;
    }
    if (m_measuredKey >= 0) {
        if (knownChunk)
            measure(int(pts), std::move(frame));
        else
            m_measureFailed = true;
        return;
    }
    const int ordinal = m_nextOrdinal++;
    if (ordinal >= m_index.pictureCount())
        return;
    if (knownChunk && m_index.chunk(int(pts)).key && m_keyOrdinals[size_t(pts)] < 0)
        m_keyOrdinals[size_t(pts)] = ordinal;
    keep(ordinal, std::move(frame));
}

void VideoDecoder::keep(int ordinal, FramePtr frame)
{
    if (ordinal >= m_goal)
        m_reached = true;
    if (ordinal <= m_goal) {
        // Only the latest picture up to the goal is kept, however far the goal is.
        m_current = std::move(frame);
        m_currentOrdinal = ordinal;
    } else if (m_ahead.size() < MaxAhead) {
        m_ahead.emplace_back(ordinal, std::move(frame));
    } else {
        m_lostAhead = true;
    }
}

void VideoDecoder::takeAheadUpTo(int ordinal)
{
    while (!m_ahead.empty() && m_ahead.front().first <= ordinal) {
        m_currentOrdinal = m_ahead.front().first;
        m_current = std::move(m_ahead.front().second);
        m_ahead.pop_front();
    }
    m_reached = m_currentOrdinal == ordinal || !m_ahead.empty();
}

// A request given up half way: what it decoded belongs to no answer, and the next request
// starts with a seek. What was learnt of the key frames on the way holds.
void VideoDecoder::giveUp()
{
    m_positioned = false;
    m_target = -1;
    m_current.reset();
    m_currentOrdinal = -1;
    m_ahead.clear();
    m_measuredKey = -1;
    m_measured.clear();
    m_seekAgain = false;
}

const AVFrame* VideoDecoder::picture(int ordinal, std::stop_token stop)
{
    if (m_target == ordinal && m_current)
        return m_current.get();
    // Each failed measure rules out one key, so this ends, at worst at the first picture.
    for (;;) {
        m_goal = ordinal;
        m_reached = false;
        const int key = bestKeyFor(ordinal);
        // Go on from here when a seek would not skip anything; otherwise start at the key.
        const bool goOn = m_positioned && m_target >= 0 && ordinal > m_target &&
                          m_measuredKey < 0 && key <= m_nextChunk;
        if (goOn)
            takeAheadUpTo(ordinal);
        else
            seekTo(key);

        const int targetChunk = m_index.pictureChunk(ordinal);
        const int delay = m_reorders ? MaxReorderDelay : 0;
        while (!(m_reached && m_measuredKey < 0) && !m_seekAgain) {
            if (measureFailed())
                break;
            // Without reordering the picture is out once its chunk is in; with it, allow a
            // few more.
            if (m_measuredKey < 0 && m_nextChunk > targetChunk &&
                m_index.chunk(m_nextChunk - 1).ordinal - ordinal >= delay)
                break;
            if (stop.stop_requested()) {
                giveUp();
                return nullptr;
            }
            if (!feedNext() && m_measuredKey < 0)
                break;
        }
        if (measureFailed()) {
            m_distrusted[size_t(m_measuredKey)] = true;
            m_measuredKey = -1;
            m_measured.clear();
            m_positioned = false;
            continue;
        }
        if (m_seekAgain) {
            m_positioned = false;
            continue;
        }
        // Some decoders keep pictures to themselves at the end of the stream after a seek
        // (H.264 after a key frame of an open group): a decode from an earlier key gives them.
        if (m_drained && m_currentOrdinal != ordinal && m_seekKey != m_index.pictureChunk(0)) {
            m_failsFrom[size_t(m_seekKey)] = std::min(m_failsFrom[size_t(m_seekKey)], ordinal);
            m_positioned = false;
            continue;
        }
        break;
    }
    m_target = ordinal;
    if (m_lostAhead)
        m_positioned = false;
    return m_current.get();
}

} // namespace engine
