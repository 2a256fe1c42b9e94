/*
 * Builds a complete AVI file in memory, from palette-indexed pictures or from frames that are
 * already coded. Each writeAvi() overload first turns its input into a common Stream: fromClip()
 * checks the clip and codes its pixels, while fromCoded() takes the data over as it is. write()
 * then lays that Stream out as nested RIFF chunks without caring where it came from. Sizes and
 * index positions are unknown until later bytes exist, so placeholders go out first and are
 * patched afterwards. With a part limit set, the chunks are spread over several RIFF parts tied
 * together by OpenDML indexes.
 */
#include "AviWriter.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace aviwriter {
namespace {

constexpr std::uint32_t AvifHasIndex = 0x10;
constexpr std::uint32_t AvisfVideoPalChanges = 0x10000;
constexpr std::uint32_t AviifKeyframe = 0x10;
constexpr std::uint32_t AviifNoTime = 0x100;
// OpenDML: a chunk size with this bit set is not a key frame.
constexpr std::uint32_t OdmlNotKey = 0x80000000u;
// The OpenDML header: the total frame count and room for what later versions add.
constexpr std::uint32_t DmlhSize = 248;
constexpr std::uint32_t BiRgb = 0;
constexpr std::uint32_t BiRle8 = 1;
constexpr std::uint32_t BiRle4 = 2;
// rcFrame holds 16-bit coordinates.
constexpr int MaxSide = 32767;
// Unchanged pixels between two changed spans cheaper to repeat than to skip over.
constexpr int MaxInlineGap = 4;

// The first character lands in the lowest byte, so Out::u32(), which writes the low byte first,
// puts the four letters into the file in reading order. The casts through uint8_t keep a negative
// char from spreading its sign into the upper bytes.
constexpr std::uint32_t fourcc(const char (&s)[5])
{
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// A growing little-endian byte buffer for nested chunks. A chunk must be closed after the chunks
// inside it, because its size is simply whatever has been appended since its header.
class Out
{
public:
    void u8(std::uint32_t v) { m_bytes.push_back(std::uint8_t(v)); }
    void u16(std::uint32_t v)
    {
        u8(v);
        u8(v >> 8);
    }
    void u32(std::uint32_t v)
    {
        u16(v);
        u16(v >> 16);
    }
    void u64(std::uint64_t v)
    {
        u32(std::uint32_t(v));
        u32(std::uint32_t(v >> 32));
    }
    void bytes(const std::vector<std::uint8_t>& b)
    {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
    }
    std::size_t size() const { return m_bytes.size(); }

    // Writes the chunk header and returns where its size goes; endChunk() fills it in.
    std::size_t beginChunk(std::uint32_t id)
    {
        u32(id);
        u32(0);
        return m_bytes.size() - 4;
    }
    std::size_t beginList(std::uint32_t id, std::uint32_t type)
    {
        const std::size_t at = beginChunk(id);
        u32(type);
        return at;
    }
    void endChunk(std::size_t sizeAt)
    {
        // The size counts from just behind the size field, so a list's type word is included and
        // the pad byte below is not. A chunk begun at offset 0 has its size at 4; with five data
        // bytes the buffer holds 13, and 13 - 4 - 4 gives 5.
        const std::size_t size = m_bytes.size() - sizeAt - 4;
        if (size > std::numeric_limits<std::uint32_t>::max())
            throw std::invalid_argument("AVI chunk larger than 4 GiB");
        patch32(sizeAt, std::uint32_t(size));
        // RIFF chunks start at even offsets. The pad byte belongs to the enclosing list's size,
        // which is taken later.
        if (size % 2)
            u8(0);
    }
    // Overwrites four bytes that were already written; it never grows the buffer, so the place
    // must have been reserved before.
    void patch32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes[at + i] = std::uint8_t(v >> (8 * i));
    }
    void patch64(std::size_t at, std::uint64_t v)
    {
        patch32(at, std::uint32_t(v));
        patch32(at + 4, std::uint32_t(v >> 32));
    }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Run-length coding of the BMP formats: BI_RLE8 and BI_RLE4, rows bottom-up.
class RleEncoder
{
public:
    RleEncoder(bool fourBit, int width, int height)
        : m_fourBit(fourBit), m_width(width), m_height(height)
    {
    }

    std::vector<std::uint8_t> keyFrame(const std::uint8_t* pixels)
    {
        // finish() moves the buffer out, so both coders clear it first to start from a known
        // state.
        m_out.clear();
        for (int b = 0; b < m_height; ++b) {
            span(row(pixels, b), m_width);
            // No end-of-line after the last row, as the end-of-bitmap from finish() closes it.
            if (b + 1 < m_height)
                escape(0);
        }
        return finish();
    }

    // Encodes only what changed against prev; the decoder keeps the rest of the picture.
    std::vector<std::uint8_t> deltaFrame(const std::uint8_t* pixels, const std::uint8_t* prev)
    {
        // Rows without a change add nothing, so two equal pictures give only the end-of-bitmap
        // from finish(). prev must be the picture the decoder currently shows, or the skipped
        // pixels will be wrong.
        m_out.clear();
        m_x = 0;
        m_line = 0;
        for (int b = 0; b < m_height; ++b) {
            const std::uint8_t* cur = row(pixels, b);
            const std::uint8_t* old = row(prev, b);
            int x = 0;
            while (x < m_width) {
                while (x < m_width && cur[x] == old[x])
                    ++x;
                if (x == m_width)
                    break;
                // Grows one span from begin to end, taking in short unchanged gaps. With changes
                // at 2, 3 and 7 the gap 4 to 6 is three pixels, so the span is 2 to 7. With
                // changes at 2, 3 and 9 the gap is five, the span ends after 3 and the search goes
                // on from 4.
                const int begin = x;
                int end = x;
                while (x < m_width) {
                    if (cur[x] != old[x]) {
                        end = ++x;
                        continue;
                    }
                    int gap = x;
                    while (gap < m_width && cur[gap] == old[gap])
                        ++gap;
                    // An unchanged tail up to the row's end is never repeated, however short,
                    // since nothing after it needs reaching. end still stands behind the last
                    // changed pixel.
                    if (gap == m_width || gap - x > MaxInlineGap)
                        break;
                    x = gap;
                }
                moveTo(begin, b);
                span(cur + begin, end - begin);
                // The decoder's cursor stands behind the last pixel drawn, possibly at m_width.
                // The next moveTo() works from here.
                m_x = end;
                x = end;
            }
        }
        return finish();
    }

private:
    const std::uint8_t* row(const std::uint8_t* pixels, int bottomUp) const
    {
        // The pictures are stored top row first, so row 0 of the bitmap is the last one in memory.
        return pixels + std::size_t(m_height - 1 - bottomUp) * std::size_t(m_width);
    }

    // A zero byte introduces a command: 0 ends the line, 1 ends the bitmap, 2 moves the cursor,
    // and 3 to 255 is the pixel count of an absolute run.
    void escape(std::uint8_t code)
    {
        m_out.push_back(0);
        m_out.push_back(code);
    }

    std::vector<std::uint8_t> finish()
    {
        escape(1);
        // The decoder takes a chunk of exactly the uncompressed size for raw pixels; an
        // extra end-of-bitmap makes sure it never mistakes ours for that.
        const std::size_t stride = (std::size_t(m_width) * (m_fourBit ? 4 : 8) + 31) / 32 * 4;
        if (m_out.size() == stride * std::size_t(m_height))
            escape(1);
        return std::move(m_out);
    }

    // Cursor moves: end-of-line goes to the start of the next line; delta moves right and up.
    void moveTo(int x, int line)
    {
        if (line > m_line && x < m_x) {
            escape(0);
            ++m_line;
            m_x = 0;
        }
        // Each delta holds one byte per direction, so longer moves take several: 300 pixels right
        // become 255 and then 45.
        while (m_x != x || m_line != line) {
            const int dx = std::min(255, x - m_x);
            const int dy = std::min(255, line - m_line);
            escape(2);
            m_out.push_back(std::uint8_t(dx));
            m_out.push_back(std::uint8_t(dy));
            m_x += dx;
            m_line += dy;
        }
    }

    // Length of the run of equal pixels starting at i, at least 1 and at most 255, which is what
    // the count byte can hold. i must be below n.
    static int runAt(const std::uint8_t* p, int i, int n)
    {
        int r = 1;
        while (i + r < n && r < 255 && p[i + r] == p[i])
            ++r;
        return r;
    }

    void run(int count, std::uint8_t value)
    {
        m_out.push_back(std::uint8_t(count));
        // In the four-bit format a run alternates between the two halves of the byte, so both get
        // the same colour. The count stays in pixels. The value must be below 16, which validate()
        // checks for this format.
        m_out.push_back(m_fourBit ? std::uint8_t(value << 4 | value) : value);
    }

    // Absolute mode: 3 to 255 literal pixels, padded to a 16-bit boundary.
    void absolute(const std::uint8_t* p, int n)
    {
        escape(std::uint8_t(n));
        std::size_t bytes = 0;
        if (m_fourBit) {
            // Two pixels share a byte, the first in the upper half, and an odd last one is filled
            // up with 0: pixels 1, 2, 3 become 0x12, 0x30.
            for (int i = 0; i < n; i += 2, ++bytes)
                m_out.push_back(std::uint8_t(p[i] << 4 | (i + 1 < n ? p[i + 1] : 0)));
        } else {
            m_out.insert(m_out.end(), p, p + n);
            bytes = std::size_t(n);
        }
        // The padding depends on the bytes written and not on the pixels. Five four-bit pixels
        // take three bytes and need a pad; three pixels take two and need none.
        if (bytes % 2)
            m_out.push_back(0);
    }

    // Runs of four or more become encoded runs; what lies between goes in absolute mode.
    void span(const std::uint8_t* p, int n)
    {
        int i = 0;
        while (i < n) {
            const int r = runAt(p, i, n);
            // A run of three pays off here because no absolute block is open. Inside one, the loop
            // below waits for a run of four, since breaking off for three would gain little and
            // may cost a new header.
            if (r >= 3) {
                run(r, p[i]);
                i += r;
                continue;
            }
            int j = i;
            // Collects literals until a run of four starts, the input ends or 255 are reached. The
            // first pixel is taken unconditionally, so each round advances. For 1 2 3 3 3 3 it
            // stops at index 2; the two literals go out as runs of one and the next round codes
            // the four 3s.
            while (j < n && j - i < 255 && (j == i || runAt(p, j, n) < 4))
                ++j;
            if (j - i >= 3) {
                absolute(p + i, j - i);
                i = j;
            } else {
                // Absolute mode needs at least three pixels.
                while (i < j) {
                    const int k = std::min(runAt(p, i, n), j - i);
                    run(k, p[i]);
                    i += k;
                }
            }
        }
    }

    bool m_fourBit;
    int m_width;
    int m_height;
    int m_x = 0;
    int m_line = 0;
    std::vector<std::uint8_t> m_out;
};

// Rows bottom-up, each padded to four bytes: palette indices, or (with a palette) the colours
// they stand for as blue, green, red.
std::vector<std::uint8_t> uncompressed(const std::uint8_t* pixels, int width, int height,
                                       const std::vector<std::uint32_t>* palette)
{
    const std::size_t bytesPerPixel = palette ? 3 : 1;
    const std::size_t stride = (std::size_t(width) * bytesPerPixel + 3) / 4 * 4;
    // The zero fill also supplies the padding at the end of each row: with a width of 5 and three
    // bytes per pixel, 15 bytes are copied into a stride of 16.
    std::vector<std::uint8_t> out(stride * std::size_t(height), 0);
    for (int b = 0; b < height; ++b) {
        const std::uint8_t* src = pixels + std::size_t(height - 1 - b) * std::size_t(width);
        std::uint8_t* dst = out.data() + stride * std::size_t(b);
        if (!palette) {
            std::copy(src, src + width, dst);
            continue;
        }
        for (int x = 0; x < width; ++x, dst += 3) {
            // A palette may hold fewer colours than the indices can reach, so an index beyond its
            // end turns black instead of reading past it.
            const std::uint32_t c = src[x] < palette->size() ? (*palette)[src[x]] : 0;
            dst[0] = std::uint8_t(c);
            dst[1] = std::uint8_t(c >> 8);
            dst[2] = std::uint8_t(c >> 16);
        }
    }
    return out;
}

void validateSize(int width, int height, std::uint32_t usPerFrame)
{
    // write() stores both sides as 16-bit values in the stream header, so the limit applies to
    // coded streams too.
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
        throw std::invalid_argument("AVI frame size out of range");
    if (usPerFrame == 0)
        throw std::invalid_argument("AVI frame period is zero");
}

// Must run before any coding: the encoders read width times height pixels without checking the
// length, and the four-bit coder relies on small indices.
void validate(const Clip& clip, std::size_t maxColours, int maxIndex)
{
    validateSize(clip.width, clip.height, clip.usPerFrame);
    if (clip.palette.size() > maxColours)
        throw std::invalid_argument("AVI palette too large");
    const std::size_t area = std::size_t(clip.width) * std::size_t(clip.height);
    for (const Frame& f : clip.frames) {
        // The palette change chunk has a one-byte entry count, in which 256 still fits as 0.
        if (f.newPalette.size() > 256)
            throw std::invalid_argument("AVI palette change too large");
        if (!f.newPalette.empty() && clip.compression == Compression::Uncompressed24)
            throw std::invalid_argument("AVI palette change in a format without a palette");
        // A frame without pixels is allowed and leaves the picture as it was. Skipping it also
        // keeps max_element from being dereferenced on an empty range.
        if (f.pixels.empty())
            continue;
        if (f.pixels.size() != area)
            throw std::invalid_argument("AVI frame has the wrong number of pixels");
        if (*std::max_element(f.pixels.begin(), f.pixels.end()) > maxIndex)
            throw std::invalid_argument("AVI pixel out of the palette's range");
    }
}

struct Chunk
{
    std::uint32_t id;
    std::vector<std::uint8_t> data;
    bool key = false;
};

// The video stream as it goes into the file, however it was coded.
struct Stream
{
    int width = 0, height = 0;
    std::uint32_t usPerFrame = 0;
    std::uint32_t handler = 0;
    bool paletteChanges = false;
    std::uint32_t frameId = 0;
    std::vector<std::uint8_t> format; // the 'strf' chunk's data
    std::size_t largest = 0;          // the buffer a player needs for a chunk
    std::vector<Chunk> chunks;        // in file order, palette changes before their frame
};

struct IndexEntry
{
    std::uint32_t id;
    std::uint32_t flags;
    std::uint32_t offset;
    std::uint32_t size;
};

std::size_t padded(std::size_t size)
{
    return size + (size & 1);
}

// Index entries are 32-bit, so an offset that does not fit is refused instead of wrapped. at must
// not lie before base.
std::uint32_t offsetFrom(std::size_t base, std::size_t at)
{
    if (at - base > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("AVI part larger than 4 GiB");
    return std::uint32_t(at - base);
}

// The first chunk of each part, and one past the last chunk. A frame keeps the palette changes
// before it in its part.
std::vector<std::size_t> partStarts(const Stream& s, const Layout& layout)
{
    std::vector<std::size_t> starts{0};
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < s.chunks.size() && layout.openDmlPartBytes > 0;) {
        std::size_t end = i;
        std::size_t frameBytes = 0;
        // Measures a group: any palette changes plus the frame that follows them, each with its
        // 8-byte header and padding.
        do {
            frameBytes += 8 + padded(s.chunks[end].data.size());
        } while (s.chunks[end++].id != s.frameId && end < s.chunks.size());
        // With a limit of 100 and groups of 60 bytes, the second would make 120 and so opens a new
        // part. A group larger than the limit still gets a part of its own, because a part is
        // never closed while empty. The limit does not count the indexes or headers.
        if (bytes > 0 && bytes + frameBytes > layout.openDmlPartBytes) {
            starts.push_back(i);
            bytes = 0;
        }
        bytes += frameBytes;
        i = end;
    }
    starts.push_back(s.chunks.size());
    return starts;
}

std::vector<std::uint8_t> write(const Stream& s, const Layout& layout)
{
    const bool openDml = layout.openDmlPartBytes > 0;
    const std::vector<std::size_t> starts = partStarts(s, layout);
    const std::size_t parts = starts.size() - 1;
    const auto framesIn = [&](std::size_t first, std::size_t end) {
        return std::uint32_t(std::count_if(s.chunks.begin() + std::ptrdiff_t(first),
                                           s.chunks.begin() + std::ptrdiff_t(end),
                                           [&](const Chunk& c) { return c.id == s.frameId; }));
    };
    const std::uint32_t frameCount = framesIn(0, s.chunks.size());
    // A peak rate, as if each frame were the largest chunk: 10000 bytes at 40000 µs per frame give
    // 250000 bytes per second. The product is formed in 64 bits and capped when written.
    const std::uint64_t bytesPerSec =
        std::uint64_t(s.largest) * 1000000u / std::max<std::uint32_t>(s.usPerFrame, 1);

    Out out;
    std::size_t riff = out.beginList(fourcc("RIFF"), fourcc("AVI "));
    const std::size_t hdrl = out.beginList(fourcc("LIST"), fourcc("hdrl"));

    const std::size_t avih = out.beginChunk(fourcc("avih"));
    out.u32(s.usPerFrame);
    out.u32(std::uint32_t(std::min<std::uint64_t>(bytesPerSec, 0xffffffffu)));
    out.u32(0); // padding granularity
    out.u32(layout.idx1 ? AvifHasIndex : 0);
    out.u32(framesIn(0, starts[1])); // an OpenDML file's main header counts its first part
    out.u32(0);                      // initial frames
    out.u32(1);                      // streams
    out.u32(std::uint32_t(s.largest));
    out.u32(std::uint32_t(s.width));
    out.u32(std::uint32_t(s.height));
    for (int i = 0; i < 4; ++i)
        out.u32(0);
    out.endChunk(avih);

    const std::size_t strl = out.beginList(fourcc("LIST"), fourcc("strl"));
    const std::size_t strh = out.beginChunk(fourcc("strh"));
    out.u32(fourcc("vids"));
    out.u32(s.handler);
    out.u32(s.paletteChanges ? AvisfVideoPalChanges : 0);
    out.u16(0);            // priority
    out.u16(0);            // language
    out.u32(0);            // initial frames
    // The rate below is fixed at one million, so the period in microseconds serves as the scale:
    // 1000000 / 40000 is 25 frames per second.
    out.u32(s.usPerFrame); // scale / rate = seconds per frame
    out.u32(1000000);
    out.u32(0); // start
    out.u32(frameCount);
    out.u32(std::uint32_t(s.largest));
    out.u32(0xffffffffu); // quality: default
    out.u32(0);           // sample size: varies
    out.u16(0);
    out.u16(0);
    out.u16(std::uint32_t(s.width));
    out.u16(std::uint32_t(s.height));
    out.endChunk(strh);

    const std::size_t strf = out.beginChunk(fourcc("strf"));
    out.bytes(s.format);
    out.endChunk(strf);

    // The super index: one entry per part, filled in once that part's standard index stands.
    std::size_t superEntries = 0;
    if (openDml) {
        const std::size_t indx = out.beginChunk(fourcc("indx"));
        out.u16(4); // longs per entry
        out.u8(0);  // sub-type
        out.u8(0);  // an index of indexes
        out.u32(std::uint32_t(parts));
        out.u32(s.frameId);
        for (int i = 0; i < 3; ++i)
            out.u32(0);
        // Remembers where the entries begin. Each is 16 bytes, the four longs announced above, and
        // the loop over the parts patches entry p at superEntries + 16 * p.
        superEntries = out.size();
        for (std::size_t p = 0; p < parts; ++p) {
            out.u64(0); // where the part's 'ix00' stands
            out.u32(0); // its size, header included
            out.u32(0); // the frames it lists
        }
        out.endChunk(indx);
    }
    out.endChunk(strl);

    if (openDml) {
        const std::size_t odml = out.beginList(fourcc("LIST"), fourcc("odml"));
        const std::size_t dmlh = out.beginChunk(fourcc("dmlh"));
        out.u32(frameCount);
        for (std::uint32_t i = 4; i < DmlhSize; i += 4)
            out.u32(0);
        out.endChunk(dmlh);
        out.endChunk(odml);
    }
    out.endChunk(hdrl);

    for (std::size_t p = 0; p < parts; ++p) {
        // The first part goes into the RIFF list that already holds the headers; later parts open
        // their own. The list is closed at the end of each round, so riff can be reused.
        if (p > 0)
            riff = out.beginList(fourcc("RIFF"), fourcc("AVIX"));
        const std::size_t movi = out.beginList(fourcc("LIST"), fourcc("movi"));
        const std::size_t moviBase = movi + 4; // index offsets count from the 'movi' type
        std::vector<IndexEntry> idx1;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> standard; // offset, size and flag
        for (std::size_t i = starts[p]; i < starts[p + 1]; ++i) {
            const Chunk& c = s.chunks[i];
            const std::size_t at = out.size();
            const std::size_t chunk = out.beginChunk(c.id);
            out.bytes(c.data);
            out.endChunk(chunk);
            const auto size = std::uint32_t(c.data.size());
            const bool frame = c.id == s.frameId;
            // This index also lists palette changes, flagged as taking no time so that they do not
            // count as frames. Its offset points at the chunk header, so the first chunk of a part
            // has offset 4, just behind the 'movi' type.
            idx1.push_back({c.id, frame ? (c.key ? AviifKeyframe : 0) : AviifNoTime,
                            offsetFrom(moviBase, at), size});
            if (frame)
                standard.emplace_back(offsetFrom(moviBase, at + 8),
                                      size | (c.key ? 0 : OdmlNotKey));
        }
        if (openDml) {
            const std::size_t at = out.size();
            const std::size_t ix = out.beginChunk(fourcc("ix00"));
            out.u16(2); // longs per entry
            out.u8(0);  // sub-type
            out.u8(1);  // an index of chunks
            out.u32(std::uint32_t(standard.size()));
            out.u32(s.frameId);
            out.u64(moviBase); // what the entries' offsets count from
            out.u32(0);
            for (const auto& [offset, size] : standard) {
                out.u32(offset);
                out.u32(size);
            }
            out.endChunk(ix);
            // Only now are the position and size of this part's index known. The size is taken
            // after endChunk() and from before the header, so it covers both.
            const std::size_t entry = superEntries + 16 * p;
            out.patch64(entry, at);
            out.patch32(entry + 8, std::uint32_t(out.size() - at));
            out.patch32(entry + 12, std::uint32_t(standard.size()));
        }
        out.endChunk(movi);

        // The old index describes the first part alone and stands behind its 'movi' list, inside
        // the same RIFF list. Later parts can be reached only through the OpenDML indexes.
        if (p == 0 && layout.idx1) {
            const std::size_t chunk = out.beginChunk(fourcc("idx1"));
            for (const IndexEntry& e : idx1) {
                out.u32(e.id);
                out.u32(e.flags);
                out.u32(e.offset);
                out.u32(e.size);
            }
            out.endChunk(chunk);
        }
        out.endChunk(riff);
    }
    return out.take();
}

// BITMAPINFOHEADER up to biClrImportant.
void bitmapInfo(Out& out, std::uint32_t size, int width, int height, std::uint32_t bitCount,
                std::uint32_t compression, std::uint32_t sizeImage, std::uint32_t colours)
{
    out.u32(size);
    out.u32(std::uint32_t(width));
    out.u32(std::uint32_t(height)); // positive: bottom-up
    out.u16(1);
    out.u16(bitCount);
    out.u32(compression);
    out.u32(sizeImage);
    out.u32(0);
    out.u32(0);
    out.u32(colours);
    out.u32(0);
}

Stream fromClip(const Clip& clip)
{
    const bool rle8 = clip.compression == Compression::Rle8;
    const bool rle4 = clip.compression == Compression::Rle4;
    const bool rle = rle8 || rle4;
    const bool rgb24 = clip.compression == Compression::Uncompressed24;
    validate(clip, rle4 ? 16 : 256, rle4 ? 15 : 255);

    Stream s;
    s.width = clip.width;
    s.height = clip.height;
    s.usPerFrame = clip.usPerFrame;
    s.handler = rle ? fourcc("mrle") : 0;
    s.frameId = fourcc(rle ? "00dc" : "00db");

    RleEncoder encoder(rle4, clip.width, clip.height);
    // Points into the clip's own pixels, which stay put during the loop. It remains null until a
    // frame has pixels, so the first real picture becomes the key frame even if empty frames come
    // before it.
    const std::uint8_t* previous = nullptr;
    for (const Frame& f : clip.frames) {
        s.paletteChanges = s.paletteChanges || !f.newPalette.empty();
        // A palette change takes 4 header bytes plus 4 per entry, so 256 entries need 1028, which
        // can exceed a small coded frame.
        s.largest = std::max(s.largest, f.newPalette.size() * 4 + 4);
        if (!f.newPalette.empty()) {
            Out change;
            change.u8(0);                          // first entry
            change.u8(f.newPalette.size() & 0xff); // entry count, 0 meaning 256
            change.u16(0);                         // flags
            for (std::uint32_t c : f.newPalette) { // PALETTEENTRY: red, green, blue, flags
                change.u8(c >> 16);
                change.u8(c >> 8);
                change.u8(c);
                change.u8(0);
            }
            s.chunks.push_back({fourcc("00pc"), change.take(), false});
        }
        // A frame without pixels still goes out as an empty chunk. It keeps its place in the
        // timing, and previous stays at the last picture shown, which the next delta must build
        // on.
        Chunk frame{s.frameId, {}, false};
        if (!f.pixels.empty()) {
            if (!rle) {
                frame.data = uncompressed(f.pixels.data(), clip.width, clip.height,
                                          rgb24 ? &clip.palette : nullptr);
                frame.key = true;
            } else if (!previous) {
                frame.data = encoder.keyFrame(f.pixels.data());
                frame.key = true;
            } else {
                frame.data = encoder.deltaFrame(f.pixels.data(), previous);
            }
            previous = f.pixels.data();
            s.largest = std::max(s.largest, frame.data.size());
        }
        s.chunks.push_back(std::move(frame));
    }

    // A palette of fewer entries than the format holds is written as it is; none at all
    // becomes a full black one, since biClrUsed 0 means "all of them".
    std::vector<std::uint32_t> palette = clip.palette;
    if (rgb24)
        palette.clear();
    else if (palette.empty())
        palette.assign(rle4 ? 16 : 256, 0);

    const std::uint32_t bitCount = rle4 ? 4 : rgb24 ? 24 : 8;
    // The same row size that uncompressed() produces, so sizeImage matches the chunks: a width of
    // 5 at 24 bits gives 15 bytes, padded to 16. The run-length formats use their largest chunk
    // instead.
    const std::uint32_t stride = (std::uint32_t(clip.width) * bitCount / 8 + 3) / 4 * 4;
    const std::uint32_t compression = rle8 ? BiRle8 : rle4 ? BiRle4 : BiRgb;
    std::uint32_t sizeImage = 0;
    if (rle)
        sizeImage = std::uint32_t(s.largest);
    else if (!clip.frames.empty())
        sizeImage = stride * std::uint32_t(clip.height);
    Out format;
    bitmapInfo(format, 40, clip.width, clip.height, bitCount, compression, sizeImage,
               std::uint32_t(palette.size()));
    // The colour table follows the header directly, with as many entries as the count given there.
    // For 24-bit pictures it is empty, as their colours are already in the pixels.
    for (std::uint32_t c : palette) {
        format.u8(c);       // blue
        format.u8(c >> 8);  // green
        format.u8(c >> 16); // red
        format.u8(0);
    }
    s.format = format.take();
    return s;
}

// The frames' data goes into the chunks unexamined, and the key flags are taken from the caller,
// so wrong flags end up in the indexes.
Stream fromCoded(const CodedStream& coded)
{
    validateSize(coded.width, coded.height, coded.usPerFrame);
    Stream s;
    s.width = coded.width;
    s.height = coded.height;
    s.usPerFrame = coded.usPerFrame;
    s.handler = coded.codec;
    s.frameId = fourcc("00dc");
    for (const CodedFrame& f : coded.frames) {
        s.largest = std::max(s.largest, f.data.size());
        s.chunks.push_back({s.frameId, f.data, f.key});
    }
    Out format;
    // The codec's setup bytes follow the 40-byte header and are counted in its size field; 10
    // setup bytes give 50. The image size is multiplied in 64 bits because width times height
    // times bit depth can pass 32 bits before the division by 8.
    bitmapInfo(format, std::uint32_t(40 + coded.setup.size()), coded.width, coded.height,
               coded.bitCount, coded.codec,
               std::uint32_t(std::uint64_t(coded.width) * std::uint64_t(coded.height) *
                             coded.bitCount / 8),
               0);
    format.bytes(coded.setup);
    s.format = format.take();
    return s;
}

} // namespace

std::vector<std::uint8_t> writeAvi(const Clip& clip, const Layout& layout)
{
    return write(fromClip(clip), layout);
}

std::vector<std::uint8_t> writeAvi(const CodedStream& stream, const Layout& layout)
{
    return write(fromCoded(stream), layout);
}

} // namespace aviwriter
