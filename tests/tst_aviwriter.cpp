// The AVI writer, checked against FFmpeg's own demuxer and decoders: every picture must come
// back pixel for pixel, with its palette, at its frame number.
#include "AviWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using aviwriter::Clip;
using aviwriter::Compression;
using aviwriter::Frame;

struct Picture
{
    // In frames, as the stream counts them: a drop frame leaves a gap.
    std::int64_t pts = 0;
    // Rows packed one after the other, without the decoder's line padding.
    std::vector<std::uint8_t> indices;
    std::vector<std::uint32_t> palette; // 256 entries, 0x00RRGGBB
};

struct Decoded
{
    // Empty when the whole file was decoded.
    std::string error;
    std::vector<bool> packetKeys; // one per packet that reached the decoder
    std::vector<Picture> pictures;
};

// Starts from an empty result, so pictures decoded before the failure are not passed on.
Decoded failure(const char* what)
{
    Decoded d;
    d.error = what;
    return d;
}

// A read position in bytes it does not own. pos never passes their size, which keeps the
// subtraction in readMemory from wrapping.
struct Memory
{
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
};

int readMemory(void* opaque, std::uint8_t* buf, int size)
{
    auto* m = static_cast<Memory*>(opaque);
    const std::size_t n = std::min(std::size_t(size), m->bytes->size() - m->pos);
    // FFmpeg expects the end of the data as this code, not as a read of 0 bytes.
    if (n == 0)
        return AVERROR_EOF;
    std::memcpy(buf, m->bytes->data() + m->pos, n);
    m->pos += n;
    return int(n);
}

std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence)
{
    auto* m = static_cast<Memory*>(opaque);
    const auto size = std::int64_t(m->bytes->size());
    // A question about the size only; the position must not move.
    if (whence == AVSEEK_SIZE)
        return size;
    std::int64_t to = offset;
    // FFmpeg may add the force flag to whence, so it is masked off before comparing.
    if ((whence & ~AVSEEK_FORCE) == SEEK_CUR)
        to += std::int64_t(m->pos);
    else if ((whence & ~AVSEEK_FORCE) == SEEK_END)
        to += size;
    // Going exactly to the end is allowed; the next read then reports the end of the file.
    if (to < 0 || to > size)
        return -1;
    m->pos = std::size_t(to);
    return to;
}

// Owns what one decode allocates, whichever way it ends.
struct Session
{
    // First, so that decode() can initialise it alone. The I/O context keeps its address, so a
    // session must stay where it was made.
    Memory memory;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~Session()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        // Closed before its I/O context, which it may still use. Closing does not free a context
        // the caller supplied, so that follows by hand.
        avformat_close_input(&format);
        // Freed through the context, since FFmpeg may have replaced the buffer it was given.
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

Decoded decode(const std::vector<std::uint8_t>& bytes)
{
    Decoded out;
    Session s{{&bytes}};
    auto* buffer = static_cast<unsigned char*>(av_malloc(4096));
    s.io = avio_alloc_context(buffer, 4096, 0, &s.memory, readMemory, nullptr, seekMemory);
    s.format = avformat_alloc_context();
    s.format->pb = s.io;
    // On failure this frees the format context and nulls the pointer, so the session's destructor
    // does not free it twice.
    if (avformat_open_input(&s.format, nullptr, av_find_input_format("avi"), nullptr) < 0)
        return failure("open");
    if (avformat_find_stream_info(s.format, nullptr) < 0 || s.format->nb_streams != 1)
        return failure("stream info");
    const AVCodecParameters* par = s.format->streams[0]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    s.codec = avcodec_alloc_context3(decoder);
    if (!decoder || avcodec_parameters_to_context(s.codec, par) < 0 ||
        avcodec_open2(s.codec, decoder, nullptr) < 0)
        return failure("codec");

    // Takes every picture the decoder has ready. Needing more input and being fully drained both
    // end it well; another error, or a picture without a palette, gives false.
    auto receive = [&]() -> bool {
        for (;;) {
            const int r = avcodec_receive_frame(s.codec, s.frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0 || s.frame->format != AV_PIX_FMT_PAL8)
                return false;
            Picture p;
            p.pts = s.frame->best_effort_timestamp;
            for (int y = 0; y < s.frame->height; ++y) {
                const std::uint8_t* row =
                    s.frame->data[0] + std::ptrdiff_t(y) * s.frame->linesize[0];
                // A line in the frame can be longer than the picture is wide, so only width bytes
                // are taken.
                p.indices.insert(p.indices.end(), row, row + s.frame->width);
            }
            // The palette of a PAL8 frame lies in data[1] as 256 native 32-bit values; the mask
            // drops alpha to match the clip's 0x00RRGGBB.
            for (int i = 0; i < 256; ++i) {
                std::uint32_t c;
                std::memcpy(&c, s.frame->data[1] + 4 * i, 4);
                p.palette.push_back(c & 0xffffff);
            }
            out.pictures.push_back(std::move(p));
        }
    };
    while (av_read_frame(s.format, s.packet) >= 0) {
        // Noted before the packet is unreferenced, which resets its flags.
        out.packetKeys.push_back(s.packet->flags & AV_PKT_FLAG_KEY);
        const int sent = avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
        if (sent < 0 || !receive())
            return failure("decode");
    }
    // A null packet starts draining, so that pictures the decoder still keeps come out.
    avcodec_send_packet(s.codec, nullptr);
    if (!receive())
        return failure("flush");
    return out;
}

// The caller makes sure that four bytes follow at. Each byte is widened before its shift, so a
// high top byte does not overflow a signed int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The RIFF parts of a file, one after the other.
int riffParts(const std::vector<std::uint8_t>& b)
{
    int parts = 0;
    // Each step skips the 8-byte part header and the length it states.
    for (std::size_t at = 0; at + 8 <= b.size() && le32(b, at) == 0x46464952u; ++parts)
        at += 8 + le32(b, at + 4);
    return parts;
}

// Frames that exercise every way of writing a picture: long runs and varied rows in the key
// frame, changed blocks, scattered changes, a drop frame, an unchanged picture, whole and
// partial palette changes, and a return to the first picture.
Clip makeClip(Compression compression, int w, int h)
{
    const int colours = compression == Compression::Rle4 ? 16 : 256;
    // A fixed seed gives the same clip on every run.
    std::mt19937 rng(7);
    auto noise = [&] { return std::uint8_t(rng() % unsigned(colours)); };
    Clip clip;
    clip.width = w;
    clip.height = h;
    clip.compression = compression;
    clip.usPerFrame = 66666;
    // The odd factor keeps all colours distinct modulo 2^24, so a wrong entry shows: entry 1 is
    // 0x3b2f1d, entry 5 wraps to 0x27eb91.
    for (int i = 0; i < colours; ++i)
        clip.palette.push_back(std::uint32_t(i) * 0x3b2f1du & 0xffffffu);

    std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h));
    // Every third row is noise and the others are one value each: with 16 colours, row 4 is all 20
    // % 16 = 4.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[std::size_t(y * w + x)] = y % 3 == 2 ? noise() : std::uint8_t(y * 5 % colours);
    const auto first = px;
    clip.frames.push_back({px, {}});
    // At 37 x 23 this changes columns 9 to 18 of rows 7 to 22.
    for (int y = h / 3; y < h; ++y)
        for (int x = w / 4; x <= w / 2; ++x)
            px[std::size_t(y * w + x)] = noise();
    clip.frames.push_back({px, {}});
    clip.frames.push_back({});
    std::vector<std::uint32_t> reversed(clip.palette.rbegin(), clip.palette.rend());
    // Rounded up so that even a 1 x 1 picture has a pixel to fill; at width 37 it fills 25 pixels
    // of each row.
    for (int y = 0; y < (h + 1) / 2; ++y)
        std::fill_n(px.begin() + y * w, w * 2 / 3 + 1, std::uint8_t(colours - 1));
    clip.frames.push_back({px, reversed});
    clip.frames.push_back({px, {}});
    for (std::size_t i = 3; i < px.size(); i += 7)
        px[i] = noise();
    // Three colours replace entries 0 to 2 only; the rest of the reversed palette stays.
    clip.frames.push_back({px, {0xff0000, 0x00ff00, 0x0000ff}});
    for (auto& p : px)
        p = noise();
    clip.frames.push_back({px, {}});
    clip.frames.push_back({first, {}});
    return clip;
}

struct RoundTrip
{
    const char* name;
    Compression compression;
    int width;
    int height;
    std::size_t openDmlPartBytes; // 0: AVI 1.0
};

// GoogleTest finds this by its name and prints the case's name instead of its raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class AviWriterRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P(AviWriterRoundTrip, FfmpegDecodesEveryPictureExactly)
{
    const RoundTrip& c = GetParam();
    const Clip clip = makeClip(c.compression, c.width, c.height);
    aviwriter::Layout layout;
    layout.openDmlPartBytes = c.openDmlPartBytes;
    const std::vector<std::uint8_t> bytes = aviwriter::writeAvi(clip, layout);

    // The header fields read below end at byte 71.
    ASSERT_GE(bytes.size(), 72u);
    // An OpenDML file's main header counts the frames of its first RIFF part.
    if (c.openDmlPartBytes == 0) {
        EXPECT_EQ(le32(bytes, 48), clip.frames.size());
        EXPECT_EQ(riffParts(bytes), 1);
    } else {
        EXPECT_LT(le32(bytes, 48), clip.frames.size());
        EXPECT_GE(riffParts(bytes), 3);
    }
    EXPECT_EQ(le32(bytes, 64), std::uint32_t(c.width));
    EXPECT_EQ(le32(bytes, 68), std::uint32_t(c.height));

    const Decoded d = decode(bytes);
    ASSERT_EQ(d.error, "");
    // The palette in force, carried from frame to frame. Changes are applied before a drop frame
    // is skipped, so none is lost.
    std::vector<std::uint32_t> palette = clip.palette;
    std::size_t picture = 0;
    for (std::size_t i = 0; i < clip.frames.size(); ++i) {
        const Frame& f = clip.frames[i];
        std::copy(f.newPalette.begin(), f.newPalette.end(), palette.begin());
        if (f.pixels.empty())
            continue; // a drop frame: no picture, but its number still counts
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_LT(picture, d.pictures.size());
        const Picture& p = d.pictures[picture++];
        // With frame 2 dropped, the pictures carry 0, 1, 3, 4 and so on.
        EXPECT_EQ(p.pts, std::int64_t(i));
        EXPECT_EQ(p.indices, f.pixels);
        // Compares as many entries as the clip has: 16 for RLE4, though the decoder gives 256.
        EXPECT_TRUE(std::equal(palette.begin(), palette.end(), p.palette.begin()));
    }
    // No picture may be left over, such as one made up for the drop frame.
    EXPECT_EQ(picture, d.pictures.size());

    // RLE has one key frame, the first; raw pictures are all key frames.
    ASSERT_EQ(d.packetKeys.size(), d.pictures.size());
    for (std::size_t i = 0; i < d.packetKeys.size(); ++i)
        EXPECT_EQ(d.packetKeys[i], i == 0 || c.compression == Compression::Uncompressed8) << i;
}

// 300 wide: runs and literal stretches longer than one code can hold. 4 x 1: an RLE chunk
// exactly as long as the raw picture, which the decoder would take for raw pixels. OpenDML:
// RIFF parts of a few frames each, read through their 'ix00' indexes.
INSTANTIATE_TEST_SUITE_P(
    Cases, AviWriterRoundTrip,
    ::testing::Values(RoundTrip{"Rle8", Compression::Rle8, 37, 23, 0},
                      RoundTrip{"Rle8Wide", Compression::Rle8, 300, 7, 0},
                      RoundTrip{"Rle8RawSized", Compression::Rle8, 4, 1, 0},
                      RoundTrip{"Rle4", Compression::Rle4, 37, 23, 0},
                      RoundTrip{"Rle4Wide", Compression::Rle4, 300, 5, 0},
                      RoundTrip{"Uncompressed", Compression::Uncompressed8, 37, 23, 0},
                      RoundTrip{"UncompressedPixel", Compression::Uncompressed8, 1, 1, 0},
                      RoundTrip{"Rle8OpenDml", Compression::Rle8, 37, 23, 1024},
                      RoundTrip{"UncompressedOpenDml", Compression::Uncompressed8, 37, 23, 2048}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AviWriter, RefusesWhatCannotBeWritten)
{
    // Has 32 pixels a frame and exactly 16 colours, so index 16 or one more colour is the first
    // value out of range.
    const Clip good = makeClip(Compression::Rle4, 8, 4);
    struct Bad
    {
        const char* what;
        void (*spoil)(Clip&);
    };
    const Bad cases[] = {
        {"zero width", [](Clip& c) { c.width = 0; }},
        {"negative height", [](Clip& c) { c.height = -4; }},
        {"pixel count", [](Clip& c) { c.frames[1].pixels.pop_back(); }},
        {"index past a 4-bit palette", [](Clip& c) { c.frames[1].pixels[5] = 16; }},
        {"17 colours for 4 bits", [](Clip& c) { c.palette.push_back(0); }},
        {"palette change of 257", [](Clip& c) { c.frames[1].newPalette.assign(257, 0); }},
        {"palette change in 24-bit", [](Clip& c) { c.compression = Compression::Uncompressed24; }},
    };
    // Shows that the unspoiled clip is accepted, so each throw below comes from its one change.
    EXPECT_NO_THROW(aviwriter::writeAvi(good));
    for (const Bad& b : cases) {
        // A fresh copy for each case, so that changes do not add up.
        Clip clip = good;
        b.spoil(clip);
        EXPECT_THROW(aviwriter::writeAvi(clip), std::invalid_argument) << b.what;
    }
}

} // namespace
