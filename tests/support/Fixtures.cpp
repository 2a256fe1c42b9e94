/*
 * Makes test clips as bytes in memory, works out the pictures a decoder should give for some of
 * them, and helps tests run programs and look at threads. PatternEncoder draws a moving pattern,
 * encodes it with libavcodec and hands each packet to a PacketSink. That sink feeds either the AVI
 * muxer, for a finished file, or a list of coded frames that aviwriter can lay out later. Clips of
 * palette indices take another path: patternClip() fills them, writeAvi() turns them into bytes
 * and expectedImage() computes their pictures without decoding. When encoding fails, the result is
 * an empty array or a default stream.
 */
#include "support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this; runProgram() passes it on so that the child gets
// the same environment.
extern char** environ;

namespace fixtures {

namespace {

// The AVI muxer goes back to fill in sizes, the index and the palette: it writes into a
// growing byte array that can seek.
struct Muxer
{
    AVFormatContext* oc = nullptr;
    AVIOContext* pb = nullptr;
    QByteArray bytes;
    qint64 pos = 0;

    // The I/O context is the caller's to free when it was set by hand, and freeing it does not
    // free its buffer. The buffer is reached through pb because libavformat may have replaced the
    // one allocated in open().
    ~Muxer()
    {
        avformat_free_context(oc);
        if (pb)
            av_freep(&pb->buffer);
        avio_context_free(&pb);
    }

    // Overwrites from pos and grows the array only for what passes its end: with 100 bytes held
    // and pos at 90, writing 20 gives 110 bytes, the last ten of the old ones replaced.
    static int write(void* opaque, uint8_t* buf, int size)
    {
        auto* m = static_cast<Muxer*>(opaque);
        if (m->pos + size > m->bytes.size())
            m->bytes.resize(m->pos + size);
        std::memcpy(m->bytes.data() + m->pos, buf, size_t(size));
        m->pos += size;
        return size;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* m = static_cast<Muxer*>(opaque);
        // A size query, not a move: it has to be answered before the switch and must leave pos
        // alone.
        if (whence & AVSEEK_SIZE)
            return m->bytes.size();
        switch (whence) {
        case SEEK_SET:
            m->pos = offset;
            break;
        case SEEK_CUR:
            m->pos += offset;
            break;
        case SEEK_END:
            m->pos = m->bytes.size() + offset;
            break;
        default:
            return -1;
        }
        return m->pos;
    }

    // Hands `this` to libavformat as the callbacks' opaque pointer, so the object must stay where
    // it is from here on. After a failure the destructor frees whatever was already made.
    bool open()
    {
        constexpr int BufferSize = 4096;
        auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
        pb = buffer ? avio_alloc_context(buffer, BufferSize, 1, this, nullptr, write, seek)
                    : nullptr;
        if (!pb) {
            // No context took the buffer over, so the destructor, which frees it through pb, would
            // not find it.
            av_free(buffer);
            return false;
        }
        if (avformat_alloc_output_context2(&oc, nullptr, "avi", nullptr) < 0)
            return false;
        oc->pb = pb;
        return true;
    }

    // Call this after the trailer is written. Up to a buffer's worth of output can still wait in
    // pb, and the flush passes it through write() before the bytes are returned.
    QByteArray finish()
    {
        avio_flush(pb);
        return bytes;
    }
};

// This and the next two structs each own one FFmpeg object and free it on every way out of a
// function. They have no copy handling, so a copy would free the same object twice.
struct CodecContext
{
    AVCodecContext* c = nullptr;
    ~CodecContext() { avcodec_free_context(&c); }
};

struct Frame
{
    AVFrame* f = av_frame_alloc();
    ~Frame() { av_frame_free(&f); }
};

struct Packet
{
    AVPacket* p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
};

// A picture that moves: stripes sliding right, a box sliding down.
void fillRgb(uint8_t* rgb, int stride, int w, int h, int i)
{
    for (int y = 0; y < h; ++y) {
        uint8_t* row = rgb + y * stride;
        for (int x = 0; x < w; ++x) {
            // Adding h after the first remainder keeps the row non-negative, so the box re-enters
            // at the top after leaving the bottom. With h = 30 and i = 5, y = 10 gives 0 and is
            // inside, while y = 3 gives -7, then 23, and is outside.
            const bool box = x >= 8 && x < 24 && ((y - i * 2) % h + h) % h < 12;
            row[3 * x + 0] = box ? 250 : uint8_t((x * 4 + i * 8) & 0xff);
            row[3 * x + 1] = box ? 240 : uint8_t((y * 5 + i * 3) & 0xff);
            row[3 * x + 2] = box ? 20 : uint8_t((((x + y + i * 2) / 4) & 1) * 200);
        }
    }
}

// Depends on nothing but its arguments, so the same picture can be made again at will. The result
// is below `colours`, which may be at most 256 to fit the byte. For x = 10, y = 9, i = 2 and 16
// colours it is 4 + 10 + 0 = 14.
uint8_t patternIndex(int x, int y, int i, int colours)
{
    return uint8_t(((x + i) / 3 + (y / 4) * 5 + (x > y + i ? 7 : 0)) % colours);
}

// Takes a packet the encoder gave; false to give up.
using PacketSink = std::function<bool(AVPacket*)>;

// Sends a picture or samples (nullptr: the end) and hands every packet the encoder has ready on.
bool drain(AVCodecContext* enc, AVFrame* frame, AVPacket* pkt, const PacketSink& sink)
{
    if (avcodec_send_frame(enc, frame) < 0)
        return false;
    for (;;) {
        const int ret = avcodec_receive_packet(enc, pkt);
        // Both end the loop as a success: EAGAIN means the encoder wants another picture first,
        // EOF that it has given everything after the end was sent.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0)
            return false;
        const bool taken = sink(pkt);
        // The packet is reused for the next round, so a sink must copy or take over what it wants
        // to keep. If the muxer took the reference, the packet is already blank and this does
        // nothing.
        av_packet_unref(pkt);
        if (!taken)
            return false;
    }
}

// Packets of the encoder into stream st of the muxer.
PacketSink into(AVFormatContext* oc, AVStream* st, const AVCodecContext* enc)
{
    // The time bases are read when a packet arrives, not when the sink is made, because writing
    // the header may change the stream's. Time 3 in units of 1/25 s becomes 120 if the stream
    // counts in 1/1000 s.
    return [=](AVPacket* pkt) {
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        return av_interleaved_write_frame(oc, pkt) >= 0;
    };
}

// A mono 16-bit tone at 8000 samples a second, made in blocks of 800. `next` is the first sample
// not yet made and also the timestamp of the next block.
struct AudioTrack
{
    CodecContext enc;
    AVStream* st = nullptr;
    Frame frame;
    int64_t next = 0;

    bool open(AVFormatContext* oc)
    {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        enc.c = avcodec_alloc_context3(codec);
        enc.c->sample_fmt = AV_SAMPLE_FMT_S16;
        enc.c->sample_rate = 8000;
        av_channel_layout_default(&enc.c->ch_layout, 1);
        enc.c->time_base = {1, 8000};
        if (avcodec_open2(enc.c, codec, nullptr) < 0)
            return false;
        st = avformat_new_stream(oc, nullptr);
        // Copied once the encoder is open, since opening can fill in parameters the stream has to
        // carry.
        avcodec_parameters_from_context(st->codecpar, enc.c);
        st->time_base = enc.c->time_base;
        return true;
    }

    // Audio up to the given time in samples.
    bool writeUntil(int64_t until, AVFormatContext* oc, AVPacket* pkt)
    {
        // Whole blocks only, so the track may run ahead of `until`. At 25 pictures a second the
        // first asks for 320 samples and gets 800, the second asks for 640 and adds nothing, the
        // third asks for 960 and brings the total to 1600.
        while (next < until) {
            // Drops the last block's buffer and clears the fields, which is why format, count and
            // layout are set again; the allocation below takes its size from them.
            av_frame_unref(frame.f);
            frame.f->format = AV_SAMPLE_FMT_S16;
            frame.f->nb_samples = 800;
            av_channel_layout_copy(&frame.f->ch_layout, &enc.c->ch_layout);
            frame.f->sample_rate = 8000;
            if (av_frame_get_buffer(frame.f, 0) < 0)
                return false;
            auto* s = reinterpret_cast<int16_t*>(frame.f->data[0]);
            // A sawtooth from -10000 to 9500 that repeats every 40 samples, or 200 times a second.
            // Counting from `next` carries it on unbroken from block to block.
            for (int k = 0; k < 800; ++k)
                s[k] = int16_t(((next + k) % 40) * 500 - 10000);
            frame.f->pts = next;
            next += 800;
            if (!drain(enc.c, frame.f, pkt, into(oc, st, enc.c)))
                return false;
        }
        return true;
    }
};

// The moving pattern in one codec.
class PatternEncoder
{
public:
    bool open(Codec codec, const EncodeOptions& o);
    const AVCodecContext* context() const { return m_enc.c; }

    // Encodes every picture and the end; before picture i is sent, `before(i)` runs.
    bool run(const PacketSink& sink, const std::function<bool(int)>& before);

private:
    EncodeOptions m_options;
    AVPixelFormat m_format = AV_PIX_FMT_NONE;
    CodecContext m_enc;
};

// Picks the encoder and its pixel format, then opens it; the cases that set no id stay raw video.
// Returns false when libavcodec has no such encoder or it refuses the settings.
bool PatternEncoder::open(Codec codec, const EncodeOptions& o)
{
    m_options = o;
    AVCodecID id = AV_CODEC_ID_RAWVIDEO;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    switch (codec) {
    case Codec::Pal8:
        format = AV_PIX_FMT_PAL8;
        break;
    case Codec::Rgb555:
        format = AV_PIX_FMT_RGB555LE;
        break;
    case Codec::Bgr24:
        format = AV_PIX_FMT_BGR24;
        break;
    case Codec::Bgra:
        format = AV_PIX_FMT_BGRA;
        break;
    case Codec::MsVideo1:
        id = AV_CODEC_ID_MSVIDEO1;
        format = AV_PIX_FMT_RGB555LE;
        break;
    case Codec::Cinepak:
        id = AV_CODEC_ID_CINEPAK;
        format = AV_PIX_FMT_RGB24;
        break;
    case Codec::Mjpeg:
        id = AV_CODEC_ID_MJPEG;
        format = AV_PIX_FMT_YUVJ420P;
        break;
    case Codec::Mpeg4:
        id = AV_CODEC_ID_MPEG4;
        format = AV_PIX_FMT_YUV420P;
        break;
    case Codec::H264:
        id = AV_CODEC_ID_H264;
        format = AV_PIX_FMT_YUV420P;
        break;
    }
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder)
        return false;
    m_format = format;
    AVCodecContext* enc = m_enc.c = avcodec_alloc_context3(encoder);
    enc->width = o.width;
    enc->height = o.height;
    enc->pix_fmt = format;
    enc->time_base = {1, o.fps};
    enc->framerate = {o.fps, 1};
    // Keeps the encoded result from depending on how many cores the machine has.
    enc->thread_count = 1;
    if (codec == Codec::Mpeg4) {
        // With B pictures, packets come out later than their pictures and in another order than
        // they are shown, at most twelve pictures from one key picture to the next.
        enc->max_b_frames = 2;
        enc->gop_size = 12;
        enc->bit_rate = 400000;
    }
    if (codec == Codec::Mjpeg)
        enc->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    // Has to be set before the encoder opens. It asks for an intra picture every ten and none
    // extra at scene changes; with open groups, B pictures shown before a later intra picture may
    // still refer to the group before it.
    if (codec == Codec::H264)
        av_opt_set(enc->priv_data, "x264-params",
                   "keyint=10:min-keyint=10:scenecut=0:bframes=3:open-gop=1", 0);
    return avcodec_open2(enc, encoder, nullptr) >= 0;
}

// Works once for each open(): after the end has been sent, the encoder takes no more pictures.
bool PatternEncoder::run(const PacketSink& sink, const std::function<bool(int)>& before)
{
    const EncodeOptions& o = m_options;
    const AVPixelFormat format = m_format;
    Frame rgb, frame;
    Packet pkt;
    rgb.f->format = AV_PIX_FMT_RGB24;
    rgb.f->width = o.width;
    rgb.f->height = o.height;
    if (av_frame_get_buffer(rgb.f, 0) < 0)
        return false;
    // Same size on both sides, so this only converts the pixel format. swscale cannot write
    // palette pictures; for those the target is a placeholder and the loop fills in the indices
    // itself.
    SwsContext* sws = sws_getContext(o.width, o.height, AV_PIX_FMT_RGB24, o.width, o.height,
                                     format == AV_PIX_FMT_PAL8 ? AV_PIX_FMT_RGB24 : format,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> swsGuard(sws, sws_freeContext);
    for (int i = 0; i < o.frames; ++i) {
        // Each picture gets its own buffer, because the encoder may still hold a reference to
        // earlier ones while it waits for the pictures after them.
        av_frame_unref(frame.f);
        frame.f->format = format;
        frame.f->width = o.width;
        frame.f->height = o.height;
        if (av_frame_get_buffer(frame.f, 0) < 0)
            return false;
        if (format == AV_PIX_FMT_PAL8) {
            // For palette pictures the second plane holds 256 colours as 0xAARRGGBB. Entry 1 is
            // 0xff070dfe: red 7, green 13, blue 254.
            auto* pal = reinterpret_cast<uint32_t*>(frame.f->data[1]);
            for (int k = 0; k < 256; ++k)
                pal[k] = 0xff000000u | uint32_t(k * 7 % 256) << 16 | uint32_t(k * 13 % 256) << 8 |
                         uint32_t(255 - k);
            for (int y = 0; y < o.height; ++y)
                for (int x = 0; x < o.width; ++x)
                    frame.f->data[0][y * frame.f->linesize[0] + x] = patternIndex(x, y, i, 256);
        } else {
            fillRgb(rgb.f->data[0], rgb.f->linesize[0], o.width, o.height, i);
            sws_scale(sws, rgb.f->data, rgb.f->linesize, 0, o.height, frame.f->data,
                      frame.f->linesize);
        }
        frame.f->pts = i;
        // `before` goes first so that the sound up to the end of this picture reaches the muxer
        // ahead of it; if it fails, the picture is not sent.
        if (!before(i) || !drain(m_enc.c, frame.f, pkt.p, sink))
            return false;
    }
    // Without the end signal, the pictures an encoder holds back for reordering would be missing
    // from the clip.
    return drain(m_enc.c, nullptr, pkt.p, sink);
}

} // namespace

const char* codecName(Codec codec)
{
    switch (codec) {
    case Codec::Pal8:
        return "pal8";
    case Codec::Rgb555:
        return "rgb555";
    case Codec::Bgr24:
        return "bgr24";
    case Codec::Bgra:
        return "bgra";
    case Codec::MsVideo1:
        return "msvideo1";
    case Codec::Cinepak:
        return "cinepak";
    case Codec::Mjpeg:
        return "mjpeg";
    case Codec::Mpeg4:
        return "mpeg4";
    case Codec::H264:
        return "h264";
    }
    return "?";
}

// Leaves out H264, which a test has to ask for by name and which fails to open where libavcodec
// has no encoder for it.
std::vector<Codec> allCodecs()
{
    return {Codec::Pal8,     Codec::Rgb555,  Codec::Bgr24, Codec::Bgra,
            Codec::MsVideo1, Codec::Cinepak, Codec::Mjpeg, Codec::Mpeg4};
}

// The order is fixed by libavformat: all streams are added before the header, packets go between
// header and trailer, and the bytes are taken last. The video is stream 0 and the optional sound
// stream 1.
QByteArray encodeAvi(Codec codec, const EncodeOptions& o)
{
    PatternEncoder video;
    Muxer mux;
    if (!video.open(codec, o) || !mux.open())
        return {};
    AVStream* st = avformat_new_stream(mux.oc, nullptr);
    avcodec_parameters_from_context(st->codecpar, video.context());
    st->time_base = video.context()->time_base;
    AudioTrack audio;
    if (o.withAudio && !audio.open(mux.oc))
        return {};
    if (avformat_write_header(mux.oc, nullptr) < 0)
        return {};
    Packet pkt;
    const auto audioBefore = [&](int i) {
        // Samples due by the end of picture i: at 25 pictures a second, picture 0 needs 320 and
        // picture 24 needs 8000.
        return !o.withAudio || audio.writeUntil(int64_t(i + 1) * 8000 / o.fps, mux.oc, pkt.p);
    };
    if (!video.run(into(mux.oc, st, video.context()), audioBefore) || av_write_trailer(mux.oc) < 0)
        return {};
    return mux.finish();
}

// Keeps the packets as the encoder gives them, in coding order and without their timestamps, for
// aviwriter to place in a file.
aviwriter::CodedStream encodeStream(Codec codec, const EncodeOptions& o)
{
    PatternEncoder video;
    if (!video.open(codec, o))
        return {};
    const AVCodecContext* enc = video.context();
    aviwriter::CodedStream stream;
    stream.width = o.width;
    stream.height = o.height;
    // Rounded down: 30 pictures a second give 33333. o.fps must not be zero.
    stream.usPerFrame = std::uint32_t(1000000 / o.fps);
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    stream.codec = av_codec_get_tag(tags, enc->codec_id);
    // An encoder that leaves its depth at zero is entered as 24 bits.
    stream.bitCount = std::uint16_t(enc->bits_per_coded_sample ? enc->bits_per_coded_sample : 24);
    stream.setup.assign(enc->extradata, enc->extradata + enc->extradata_size);
    // Copies the bytes, since drain() releases the packet as soon as this returns.
    const auto collect = [&stream](AVPacket* pkt) {
        stream.frames.push_back(
            {{pkt->data, pkt->data + pkt->size}, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        return true;
    };
    if (!video.run(collect, [](int) { return true; }))
        return {};
    return stream;
}

// An AVI with no video stream at all: 16000 samples, which is two seconds in twenty blocks.
QByteArray audioOnlyAvi()
{
    Muxer mux;
    if (!mux.open())
        return {};
    AudioTrack audio;
    Packet pkt;
    if (!audio.open(mux.oc) || avformat_write_header(mux.oc, nullptr) < 0 ||
        !audio.writeUntil(16000, mux.oc, pkt.p) ||
        !drain(audio.enc.c, nullptr, pkt.p, into(mux.oc, audio.st, audio.enc.c)) ||
        av_write_trailer(mux.oc) < 0)
        return {};
    return mux.finish();
}

aviwriter::Clip patternClip(aviwriter::Compression compression, int width, int height, int frames)
{
    aviwriter::Clip clip;
    clip.width = width;
    clip.height = height;
    clip.compression = compression;
    // Rle4 stores an index in four bits, so both palette and pattern must stay within 16 entries.
    const int colours = compression == aviwriter::Compression::Rle4 ? 16 : 256;
    // Colours are 0x00RRGGBB and each channel wraps at 256: entry 7 has red 259 - 256 = 3, green
    // 77 and blue 35.
    for (int k = 0; k < colours; ++k)
        clip.palette.push_back(uint32_t(k * 37 % 256) << 16 | uint32_t(k * 11 % 256) << 8 |
                               uint32_t(k * 5 % 256));
    for (int i = 0; i < frames; ++i) {
        aviwriter::Frame f;
        f.pixels.resize(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                f.pixels[size_t(y * width + x)] = patternIndex(x, y, i, colours);
        clip.frames.push_back(std::move(f));
    }
    return clip;
}

// Walks from the first frame up to the wanted one, since both pixels and palette can carry over
// from earlier frames. An index past the end gives the state after the last frame.
QImage expectedImage(const aviwriter::Clip& clip, int frameIndex)
{
    // Zero-length chunks hold the picture before; palette changes apply from their frame on.
    std::vector<uint32_t> palette = clip.palette;
    const std::vector<uint8_t>* pixels = nullptr;
    for (int i = 0; i <= frameIndex && i < int(clip.frames.size()); ++i) {
        const aviwriter::Frame& f = clip.frames[size_t(i)];
        // A new palette replaces the leading entries and leaves the rest; growing first keeps the
        // copy within the vector.
        if (palette.size() < f.newPalette.size())
            palette.resize(f.newPalette.size());
        std::copy(f.newPalette.begin(), f.newPalette.end(), palette.begin());
        if (!f.pixels.empty())
            pixels = &f.pixels;
    }
    QImage image(clip.width, clip.height, QImage::Format_RGB32);
    image.fill(Qt::black);
    // No frame so far had pixels, so the picture is still black.
    if (!pixels)
        return image;
    for (int y = 0; y < clip.height; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < clip.width; ++x) {
            const uint8_t index = (*pixels)[size_t(y * clip.width + x)];
            // An index past the palette's end comes out as opaque black.
            line[x] = 0xff000000u | (index < palette.size() ? palette[index] : 0u);
        }
    }
    return image;
}

namespace {

// Makes a deep copy, so the vector may be a temporary.
QByteArray toBytes(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

QByteArray writeAvi(const aviwriter::Clip& clip, const aviwriter::Layout& layout)
{
    return toBytes(aviwriter::writeAvi(clip, layout));
}

QByteArray writeAvi(const aviwriter::CodedStream& stream, const aviwriter::Layout& layout)
{
    return toBytes(aviwriter::writeAvi(stream, layout));
}

// The file is closed, and its bytes written out, by the time the caller has the path. The path is
// returned even if the file could not be opened.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QByteArray writeClipUnderNonUtf8Name(const QTemporaryDir& dir)
{
    // The bytes ff, fe and c0 never occur in valid UTF-8.
    const QByteArray name = QFile::encodeName(dir.path()) + "/clip-\xff\xfe-\xc0.avi";
    const aviwriter::Clip clip = patternClip(aviwriter::Compression::Rle8, 40, 30, 4);
    const QByteArray avi = fixtures::writeAvi(clip);
    // stdio, since no QString leads back to such a name.
    FILE* f = std::fopen(name.constData(), "wb");
    if (!f)
        return {};
    const bool written =
        std::fwrite(avi.constData(), 1, size_t(avi.size()), f) == size_t(avi.size());
    // fclose() comes first so that the file is closed even after a short write; it also reports
    // errors that appear only when buffered data goes out. An empty name means failure.
    return std::fclose(f) == 0 && written ? name : QByteArray();
}

// Runs argv[0] as a path, without searching PATH, and waits for it to end. Output goes to files in
// a temporary directory, so a child that writes a lot cannot block on a full pipe while this
// waits.
ProgramRun runProgram(const std::vector<QByteArray>& argv)
{
    ProgramRun run;
    QTemporaryDir dir;
    if (!dir.isValid() || argv.empty())
        return run;
    const QByteArray outPath = QFile::encodeName(dir.filePath(QStringLiteral("out")));
    const QByteArray errPath = QFile::encodeName(dir.filePath(QStringLiteral("err")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT, 0600);
    std::vector<char*> args;
    for (const QByteArray& arg : argv)
        args.push_back(const_cast<char*>(arg.constData()));
    // The argument list has to end with a null pointer. The others point into argv, which outlives
    // the call.
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    // wait4() reports the resource use of this one child, where getrusage() would mix in other
    // children already waited for.
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    // A child ended by a signal has no exit code, and the field keeps its initial value.
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    // Linux gives this peak in KiB.
    run.peakRssKiB = usage.ru_maxrss;
    QFile out(dir.filePath(QStringLiteral("out")));
    if (out.open(QIODevice::ReadOnly))
        run.out = out.readAll();
    QFile err(dir.filePath(QStringLiteral("err")));
    if (err.open(QIODevice::ReadOnly))
        run.err = err.readAll();
    return run;
}

// Reads the mode of a single thread, as seccomp applies to threads one by one. Returns -1 when the
// thread is gone or its status has no such line.
int seccompMode(int thread)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon keeps other fields that begin with the same word from matching. Eight
        // characters are cut off, so "Seccomp:", a tab and "2" give 2.
        if (line.startsWith("Seccomp:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

std::vector<int> threadIds()
{
    std::vector<int> ids;
    for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs))
        if (const int id = name.toInt(); id > 0)
            ids.push_back(id);
    return ids;
}

} // namespace fixtures
