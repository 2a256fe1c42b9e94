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

// How far past the goal a reordering decoder may be fed before we give up on its picture,
// and how far past a trusted key its measure may take.
constexpr int MaxReorderDelay = 16;
// Pictures kept from decoding past the goal: the next few a play asks for, as long as they
// are small. Large ones are decoded again instead: their memory counts more than the time.
constexpr size_t MaxAhead = 4;
constexpr qint64 AheadBudget = 16 * 1024 * 1024;

qint64 bytesOf(const AVFrame& frame)
{
    qint64 bytes = 0;
    for (const AVBufferRef* buf : frame.buf) {
        if (buf)
            bytes += qint64(buf->size);
    }
    return bytes;
}

} // namespace

void FrameDeleter::operator()(AVFrame* f) const
{
    av_frame_free(&f);
}

VideoDecoder::VideoDecoder(const ChunkIndex& index, ByteSource& source, bool reorders)
    : m_index(index), m_source(source), m_reorders(reorders), m_keys(index, reorders)
{
}

VideoDecoder::~VideoDecoder()
{
    m_stream = Unpositioned{};
    m_answer.frame.reset();
    m_ahead.clear();
    m_received.reset();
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
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    const bool reorders = desc && (desc->props & AV_CODEC_PROP_REORDER);
    std::unique_ptr<VideoDecoder> d(new VideoDecoder(index, source, reorders));
    d->m_params = avcodec_parameters_alloc();
    if (!d->m_params || avcodec_parameters_copy(d->m_params, &params) < 0)
        return fail(QStringLiteral("out of memory"));
    if (!d->openCodec())
        return fail(QStringLiteral("the decoder for %1 refuses the stream")
                        .arg(QString::fromLatin1(codec->name)));
    d->m_packet = av_packet_alloc();
    if (!d->m_packet)
        return fail(QStringLiteral("out of memory"));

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
    m_codecDrained = false;
    const AVCodec* codec = avcodec_find_decoder(m_params->codec_id);
    m_codec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_codec || avcodec_parameters_to_context(m_codec, m_params) < 0)
        return false;
    // One thread: pictures come out exactly in order, with no pipeline to fill.
    m_codec->thread_count = 1;
    m_codec->thread_type = 0;
    // A decoder that finds a larger picture in the stream itself refuses it.
    m_codec->max_pixels = AviHeader::MaxPixels;
    return avcodec_open2(m_codec, codec, nullptr) >= 0;
}

// Going on from where the stream stands skips nothing when the request lies ahead of the last
// one and no better key frame lies in between.
bool VideoDecoder::canGoOnTo(int ordinal, int key) const
{
    const Positioned* at = std::get_if<Positioned>(&m_stream);
    return at && m_asked >= 0 && ordinal > m_asked && key <= at->nextChunk &&
           numbered(at->numbering);
}

// Whether the pictures coming out get their places as they come, with no measure under way.
bool VideoDecoder::numbered(const Numbering& numbering)
{
    if (const auto* awaiting = std::get_if<AwaitingKey>(&numbering))
        return !awaiting->measure;
    return std::holds_alternative<ByChunk>(numbering) ||
           std::holds_alternative<Counting>(numbering);
}

void VideoDecoder::seekTo(int key)
{
    // A flush does not bring every decoder back from the end of the stream (H.264 keeps its
    // delayed pictures to itself after a second drain): that takes a new one.
    if (m_codecDrained)
        openCodec();
    else
        avcodec_flush_buffers(m_codec);
    m_ahead.clear();
    m_lostAhead = false;
    Numbering numbering = ByChunk{};
    if (m_reorders)
        numbering = AwaitingKey{m_keys.unmeasured(key)};
    m_stream = Positioned{key, key, -1, std::move(numbering)};
}

// A measure that has gone on too long, or reached the end of the stream, comes to nothing.
bool VideoDecoder::measureHopeless(const Positioned& at) const
{
    const auto* awaiting = std::get_if<AwaitingKey>(&at.numbering);
    const auto* measuring = std::get_if<Measuring>(&at.numbering);
    if (!(awaiting && awaiting->measure) && !measuring)
        return false;
    return m_codecDrained || (measuring && measuring->pictures.size() > size_t(MaxReorderDelay)) ||
           at.nextChunk > at.key + 4 * MaxReorderDelay;
}

bool VideoDecoder::feedNext(Positioned& at)
{
    const int count = m_index.chunkCount();
    while (at.nextChunk < count && m_index.chunk(at.nextChunk).size == 0)
        ++at.nextChunk; // zero-length chunks: nothing to decode, the picture holds
    if (at.nextChunk >= count) {
        if (!m_codecDrained) {
            avcodec_send_packet(m_codec, nullptr);
            m_codecDrained = true;
            receivePictures(at);
        }
        return false;
    }
    const int index = at.nextChunk++;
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
    if (m_index.hasPalette() && c.palette != at.lastPalette) {
        if (uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE)) {
            std::memcpy(side, m_index.palette(c.palette).data(), AVPALETTE_SIZE);
            at.lastPalette = c.palette;
        }
    }
    int ret = avcodec_send_packet(m_codec, pkt);
    if (ret == AVERROR(EAGAIN)) {
        receivePictures(at);
        ret = avcodec_send_packet(m_codec, pkt);
    }
    av_packet_unref(pkt);
    receivePictures(at);
    return true;
}

void VideoDecoder::receivePictures(Positioned& at)
{
    for (;;) {
        if (!m_received)
            m_received.reset(av_frame_alloc());
        if (!m_received || avcodec_receive_frame(m_codec, m_received.get()) < 0)
            return;
        take(at, std::move(m_received));
    }
}

// Numbers a picture that came out of the decoder.
void VideoDecoder::take(Positioned& at, FramePtr frame)
{
    // A broken stream may claim any size; pictures are made at the stream's own.
    constexpr int MaxDimension = AviHeader::MaxDimension;
    if (frame->width <= 0 || frame->height <= 0 || frame->width > MaxDimension ||
        frame->height > MaxDimension)
        return;
    const qint64 pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    const bool knownChunk =
        pts >= 0 && pts < m_index.chunkCount() && m_index.chunk(int(pts)).size > 0;
    if (std::holds_alternative<ByChunk>(at.numbering)) {
        if (knownChunk)
            keep(m_index.chunk(int(pts)).ordinal, std::move(frame));
        return;
    }
    if (const auto* awaiting = std::get_if<AwaitingKey>(&at.numbering)) {
        if (pts != at.key) {
            // A picture before the key one: a leading picture of an open group, which cannot
            // be right after a seek. A decoder that gives it leaves the key unmeasurable.
            if (awaiting->measure && knownChunk && pts > at.key)
                at.numbering = Unmeasurable{};
            return;
        }
        if (awaiting->measure)
            at.numbering = Measuring{};
        else
            at.numbering = Counting{m_keys.pictureOf(at.key)};
    }
    if (std::holds_alternative<Measuring>(at.numbering)) {
        if (knownChunk)
            measure(at, int(pts), std::move(frame));
        else
            at.numbering = Unmeasurable{};
        return;
    }
    if (auto* counting = std::get_if<Counting>(&at.numbering)) {
        const int ordinal = counting->next++;
        if (ordinal >= m_index.pictureCount())
            return;
        if (knownChunk)
            m_keys.passed(int(pts), ordinal);
        keep(ordinal, std::move(frame));
    }
    // Unmeasurable, KeyAfterGoal: the request starts over; what comes out meanwhile is dropped.
}

void VideoDecoder::measure(Positioned& at, int chunk, FramePtr frame)
{
    auto& measuring = std::get<Measuring>(at.numbering);
    const bool bFrame = frame->pict_type == AV_PICTURE_TYPE_B;
    measuring.pictures.push_back(std::move(frame));
    if (chunk == at.key || bFrame)
        return;
    const int keyAt = m_keys.measured(at.key, chunk);
    if (keyAt > m_goal.ordinal) {
        at.numbering = KeyAfterGoal{};
        return;
    }
    std::vector<FramePtr> measured = std::move(measuring.pictures);
    at.numbering = Counting{keyAt + int(measured.size())};
    for (size_t i = 0; i < measured.size(); ++i)
        keep(keyAt + int(i), std::move(measured[i]));
}

void VideoDecoder::keep(int ordinal, FramePtr frame)
{
    if (ordinal >= m_goal.ordinal)
        m_goal.reached = true;
    if (ordinal <= m_goal.ordinal) {
        // Only the latest picture up to the goal is kept, however far the goal is.
        m_answer = Picture{ordinal, std::move(frame)};
    } else if (m_ahead.size() < MaxAhead &&
               qint64(m_ahead.size() + 1) * bytesOf(*frame) <= AheadBudget) {
        m_ahead.push_back(Picture{ordinal, std::move(frame)});
    } else {
        m_lostAhead = true;
    }
}

void VideoDecoder::takeAheadUpTo(int ordinal)
{
    while (!m_ahead.empty() && m_ahead.front().ordinal <= ordinal) {
        m_answer = std::move(m_ahead.front());
        m_ahead.pop_front();
    }
    m_goal.reached = m_answer.ordinal == ordinal || !m_ahead.empty();
}

// Feeds the decoder from where the stream stands until the goal's picture is out, or cannot
// come out from here.
VideoDecoder::Outcome VideoDecoder::decodeToGoal(const std::stop_token& stop)
{
    auto& at = std::get<Positioned>(m_stream);
    const int goal = m_goal.ordinal;
    const int goalChunk = m_index.pictureChunk(goal);
    const int delay = m_reorders ? MaxReorderDelay : 0;
    const auto numbered = [&at] { return VideoDecoder::numbered(at.numbering); };
    while (!(m_goal.reached && numbered())) {
        if (std::holds_alternative<Unmeasurable>(at.numbering) ||
            std::holds_alternative<KeyAfterGoal>(at.numbering))
            break;
        if (measureHopeless(at)) {
            at.numbering = Unmeasurable{};
            break;
        }
        // Without reordering the picture is out once its chunk is in; with it, allow a few
        // more.
        if (numbered() && at.nextChunk > goalChunk &&
            m_index.chunk(at.nextChunk - 1).ordinal - goal >= delay)
            break;
        if (stop.stop_requested())
            return Outcome::GivenUp;
        // The picture before is converted already: let it go, so that the decoder may decode
        // into its memory instead of holding two (or copying it, when it builds each picture
        // on the one before). Should nothing come out in its place, it is decoded again.
        m_answer.frame.reset();
        if (!feedNext(at) && numbered())
            break;
    }
    if (std::holds_alternative<Unmeasurable>(at.numbering)) {
        m_keys.distrust(at.key);
        m_stream = Unpositioned{};
        return Outcome::StartOver;
    }
    if (std::holds_alternative<KeyAfterGoal>(at.numbering)) {
        m_stream = Unpositioned{};
        return Outcome::StartOver;
    }
    // Some decoders keep pictures to themselves at the end of the stream after a seek
    // (H.264 after a key frame of an open group): a decode from an earlier key gives them.
    if (m_codecDrained && m_answer.ordinal != goal && at.key != m_index.pictureChunk(0)) {
        m_keys.failsFrom(at.key, goal);
        m_stream = Unpositioned{};
        return Outcome::StartOver;
    }
    return Outcome::Reached;
}

// A request given up half way: what it decoded belongs to no answer, and the next request
// starts with a seek. What was learnt of the key frames on the way holds.
void VideoDecoder::giveUp()
{
    m_stream = Unpositioned{};
    m_asked = -1;
    m_answer = Picture{};
    m_ahead.clear();
}

// Brings the picture `ordinal` (or, where it cannot be decoded, the last one before it that
// can) into m_answer; false when given up.
bool VideoDecoder::decodeTo(int ordinal, const std::stop_token& stop)
{
    // Each measure that comes to nothing rules out one key, so this ends, at worst at the
    // first picture.
    for (;;) {
        m_goal = Goal{ordinal, false};
        const int key = m_keys.keyFor(ordinal);
        if (canGoOnTo(ordinal, key))
            takeAheadUpTo(ordinal);
        else
            seekTo(key);
        const Outcome outcome = decodeToGoal(stop);
        if (outcome == Outcome::GivenUp) {
            giveUp();
            return false;
        }
        if (outcome == Outcome::Reached)
            break;
    }
    if (m_lostAhead)
        m_stream = Unpositioned{};
    return true;
}

const AVFrame* VideoDecoder::picture(int ordinal, std::stop_token stop)
{
    if (m_asked == ordinal && m_answer.frame)
        return m_answer.frame.get();
    if (!decodeTo(ordinal, stop))
        return nullptr;
    // The goal's own picture did not come out, and the one that holds in its place was let
    // go to decode into its memory: that one again. Each round goes further back, so this ends.
    while (!m_answer.frame && m_answer.ordinal >= 0) {
        const int held = m_answer.ordinal;
        if (!decodeTo(held, stop))
            return nullptr;
        if (!m_answer.frame && m_answer.ordinal >= held)
            break;
    }
    m_asked = ordinal;
    return m_answer.frame.get();
}

} // namespace engine
