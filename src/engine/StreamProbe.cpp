/*
 * Opens an AVI through libavformat just long enough to copy out the decoder parameters, the
 * positions of its key frames and a palette if there is one. probeStream lends the caller's
 * ByteSource to libavformat through two callbacks, ioRead and ioSeek, which share one read
 * position in IoState. Once the headers are parsed, readStream copies what is wanted into the
 * result, which holds nothing of libavformat's context when that is closed.
 */
#include "engine/StreamProbe.h"

#include "engine/ByteSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

namespace engine {

void CodecParametersDeleter::operator()(AVCodecParameters* p) const
{
    avcodec_parameters_free(&p);
}

namespace {

// libavformat reads the headers through this.
struct IoState
{
    ByteSource* source = nullptr;
    qint64 pos = 0;
};

// A short read is fine: the position moves by what was read. Zero bytes must become AVERROR_EOF,
// since libavformat does not take 0 for the end.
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
    // A question about the size, not a move: the position stays.
    if (whence & AVSEEK_SIZE)
        return io->source->size();
    // From the end the offset is normally negative: in a source of 1000 bytes, -8 leads to 992. A
    // target before the start fails and leaves the position as it was; one past the end is
    // accepted.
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

void readStream(AVFormatContext* fmt, int streamNumber, StreamProbe& out)
{
    AVStream* st = fmt->streams[streamNumber];
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = int(i) == streamNumber ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    // The index may change while reading: take it now.
    const int entries = avformat_index_get_entries_count(st);
    out.keyPositions.reserve(size_t(std::max(0, entries)));
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && (e->flags & AVINDEX_KEYFRAME))
            out.keyPositions.push_back(e->pos);
    }
    std::sort(out.keyPositions.begin(), out.keyPositions.end());
    out.params.reset(avcodec_parameters_alloc());
    if (!out.params || avcodec_parameters_copy(out.params.get(), st->codecpar) < 0) {
        // Null parameters are how probeStream learns of the failure.
        out.params.reset();
        return;
    }
    // The palette from the stream format rides on the first packet read.
    AVPacket* pkt = av_packet_alloc();
    // Ends at the stream's first packet, with a palette or without, or after four packets of any
    // stream. Finding no palette is no error.
    for (int tries = 0; pkt && tries < 4; ++tries) {
        if (av_read_frame(fmt, pkt) < 0)
            break;
        const bool video = pkt->stream_index == streamNumber;
        size_t size = 0;
        const uint8_t* pal = av_packet_get_side_data(pkt, AV_PKT_DATA_PALETTE, &size);
        if (video && pal && size >= AVPALETTE_SIZE) {
            // The side data belongs to the packet, so it is copied before the unref below.
            Palette palette;
            std::memcpy(palette.data(), pal, AVPALETTE_SIZE);
            out.palette = palette;
        }
        av_packet_unref(pkt);
        if (video)
            break;
    }
    av_packet_free(&pkt);
}

} // namespace

std::optional<StreamProbe> probeStream(ByteSource& source, int streamNumber, QString* whyNot)
{
    auto fail = [whyNot](const char* reason) {
        if (whyNot)
            *whyNot = QString::fromLatin1(reason);
        return std::nullopt;
    };
    // The callbacks hold a pointer to this local, so the AVIO context must not outlive this call.
    IoState io{&source, 0};
    constexpr int BufferSize = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    if (!buffer)
        return fail("out of memory");
    AVIOContext* avio = avio_alloc_context(buffer, BufferSize, 0, &io, ioRead, nullptr, ioSeek);
    if (!avio) {
        av_free(buffer);
        return fail("out of memory");
    }
    StreamProbe out;
    const char* reason = nullptr;
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) {
        reason = "out of memory";
    } else {
        fmt->pb = avio;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        // avformat_open_input frees fmt when it fails.
        if (avformat_open_input(&fmt, nullptr, av_find_input_format("avi"), nullptr) != 0) {
            reason = "not a RIFF AVI";
        } else {
            if (streamNumber < int(fmt->nb_streams) &&
                fmt->streams[streamNumber]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                readStream(fmt, streamNumber, out);
                if (!out.params)
                    reason = "out of memory";
            } else {
                reason = "no video stream";
            }
            avformat_close_input(&fmt);
        }
    }
    // libavformat may have replaced the buffer, so the context's own pointer is freed, not
    // `buffer`. With custom I/O, closing the input leaves both to us.
    av_freep(&avio->buffer);
    avio_context_free(&avio);
    if (reason)
        return fail(reason);
    return out;
}

} // namespace engine
