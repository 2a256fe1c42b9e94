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
constexpr std::uint32_t BiRgb = 0;
constexpr std::uint32_t BiRle8 = 1;
constexpr std::uint32_t BiRle4 = 2;
// rcFrame holds 16-bit coordinates.
constexpr int MaxSide = 32767;
// Unchanged pixels between two changed spans cheaper to repeat than to skip over.
constexpr int MaxInlineGap = 4;

constexpr std::uint32_t fourcc(const char (&s)[5])
{
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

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
        const std::size_t size = m_bytes.size() - sizeAt - 4;
        if (size > std::numeric_limits<std::uint32_t>::max())
            throw std::invalid_argument("AVI chunk larger than 4 GiB");
        patch32(sizeAt, std::uint32_t(size));
        if (size % 2)
            u8(0);
    }
    void patch32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes[at + i] = std::uint8_t(v >> (8 * i));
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
        m_out.clear();
        for (int b = 0; b < m_height; ++b) {
            span(row(pixels, b), m_width);
            if (b + 1 < m_height)
                escape(0);
        }
        return finish();
    }

    // Encodes only what changed against prev; the decoder keeps the rest of the picture.
    std::vector<std::uint8_t> deltaFrame(const std::uint8_t* pixels, const std::uint8_t* prev)
    {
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
                    if (gap == m_width || gap - x > MaxInlineGap)
                        break;
                    x = gap;
                }
                moveTo(begin, b);
                span(cur + begin, end - begin);
                m_x = end;
                x = end;
            }
        }
        return finish();
    }

private:
    const std::uint8_t* row(const std::uint8_t* pixels, int bottomUp) const
    {
        return pixels + std::size_t(m_height - 1 - bottomUp) * std::size_t(m_width);
    }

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
        m_out.push_back(m_fourBit ? std::uint8_t(value << 4 | value) : value);
    }

    // Absolute mode: 3 to 255 literal pixels, padded to a 16-bit boundary.
    void absolute(const std::uint8_t* p, int n)
    {
        escape(std::uint8_t(n));
        std::size_t bytes = 0;
        if (m_fourBit) {
            for (int i = 0; i < n; i += 2, ++bytes)
                m_out.push_back(std::uint8_t(p[i] << 4 | (i + 1 < n ? p[i + 1] : 0)));
        } else {
            m_out.insert(m_out.end(), p, p + n);
            bytes = std::size_t(n);
        }
        if (bytes % 2)
            m_out.push_back(0);
    }

    // Runs of four or more become encoded runs; what lies between goes in absolute mode.
    void span(const std::uint8_t* p, int n)
    {
        int i = 0;
        while (i < n) {
            const int r = runAt(p, i, n);
            if (r >= 3) {
                run(r, p[i]);
                i += r;
                continue;
            }
            int j = i;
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

std::vector<std::uint8_t> uncompressed(const std::uint8_t* pixels, int width, int height)
{
    const std::size_t stride = (std::size_t(width) + 3) / 4 * 4;
    std::vector<std::uint8_t> out(stride * std::size_t(height), 0);
    for (int b = 0; b < height; ++b) {
        const std::uint8_t* src = pixels + std::size_t(height - 1 - b) * std::size_t(width);
        std::copy(src, src + width, out.begin() + std::ptrdiff_t(stride * std::size_t(b)));
    }
    return out;
}

void validate(const Clip& clip, std::size_t maxColours, int maxIndex)
{
    if (clip.width <= 0 || clip.height <= 0 || clip.width > MaxSide || clip.height > MaxSide)
        throw std::invalid_argument("AVI frame size out of range");
    if (clip.usPerFrame == 0)
        throw std::invalid_argument("AVI frame period is zero");
    if (clip.palette.size() > maxColours)
        throw std::invalid_argument("AVI palette too large");
    const std::size_t area = std::size_t(clip.width) * std::size_t(clip.height);
    for (const Frame& f : clip.frames) {
        if (f.newPalette.size() > 256)
            throw std::invalid_argument("AVI palette change too large");
        if (f.pixels.empty())
            continue;
        if (f.pixels.size() != area)
            throw std::invalid_argument("AVI frame has the wrong number of pixels");
        if (*std::max_element(f.pixels.begin(), f.pixels.end()) > maxIndex)
            throw std::invalid_argument("AVI pixel out of the palette's range");
    }
}

struct IndexEntry
{
    std::uint32_t id;
    std::uint32_t flags;
    std::uint32_t offset;
    std::uint32_t size;
};

} // namespace

std::vector<std::uint8_t> writeAvi(const Clip& clip)
{
    const bool rle8 = clip.compression == Compression::Rle8;
    const bool rle4 = clip.compression == Compression::Rle4;
    const bool rle = rle8 || rle4;
    validate(clip, rle4 ? 16 : 256, rle4 ? 15 : 255);

    const std::uint32_t frameId = fourcc(rle ? "00dc" : "00db");
    const std::uint32_t paletteId = fourcc("00pc");

    // Encode first: the headers want the largest chunk.
    RleEncoder encoder(rle4, clip.width, clip.height);
    std::vector<std::vector<std::uint8_t>> chunks;
    chunks.reserve(clip.frames.size());
    std::vector<bool> key(clip.frames.size(), false);
    const std::uint8_t* previous = nullptr;
    bool paletteChanges = false;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < clip.frames.size(); ++i) {
        const Frame& f = clip.frames[i];
        paletteChanges = paletteChanges || !f.newPalette.empty();
        largest = std::max(largest, f.newPalette.size() * 4 + 4);
        if (f.pixels.empty()) {
            chunks.emplace_back();
            continue;
        }
        if (!rle) {
            chunks.push_back(uncompressed(f.pixels.data(), clip.width, clip.height));
            key[i] = true;
        } else if (!previous) {
            chunks.push_back(encoder.keyFrame(f.pixels.data()));
            key[i] = true;
        } else {
            chunks.push_back(encoder.deltaFrame(f.pixels.data(), previous));
        }
        previous = f.pixels.data();
        largest = std::max(largest, chunks.back().size());
    }

    // A palette of fewer entries than the format holds is written as it is; none at all
    // becomes a full black one, since biClrUsed 0 means "all of them".
    std::vector<std::uint32_t> palette = clip.palette;
    if (palette.empty())
        palette.assign(rle4 ? 16 : 256, 0);

    const std::uint32_t frameCount = std::uint32_t(clip.frames.size());
    const std::uint64_t bytesPerSec =
        std::uint64_t(largest) * 1000000u / std::max<std::uint32_t>(clip.usPerFrame, 1);

    Out out;
    const std::size_t riff = out.beginList(fourcc("RIFF"), fourcc("AVI "));
    const std::size_t hdrl = out.beginList(fourcc("LIST"), fourcc("hdrl"));

    const std::size_t avih = out.beginChunk(fourcc("avih"));
    out.u32(clip.usPerFrame);
    out.u32(std::uint32_t(std::min<std::uint64_t>(bytesPerSec, 0xffffffffu)));
    out.u32(0); // padding granularity
    out.u32(AvifHasIndex);
    out.u32(frameCount);
    out.u32(0); // initial frames
    out.u32(1); // streams
    out.u32(std::uint32_t(largest));
    out.u32(std::uint32_t(clip.width));
    out.u32(std::uint32_t(clip.height));
    for (int i = 0; i < 4; ++i)
        out.u32(0);
    out.endChunk(avih);

    const std::size_t strl = out.beginList(fourcc("LIST"), fourcc("strl"));
    const std::size_t strh = out.beginChunk(fourcc("strh"));
    out.u32(fourcc("vids"));
    out.u32(rle ? fourcc("mrle") : 0);
    out.u32(paletteChanges ? AvisfVideoPalChanges : 0);
    out.u16(0);               // priority
    out.u16(0);               // language
    out.u32(0);               // initial frames
    out.u32(clip.usPerFrame); // scale / rate = seconds per frame
    out.u32(1000000);
    out.u32(0); // start
    out.u32(frameCount);
    out.u32(std::uint32_t(largest));
    out.u32(0xffffffffu); // quality: default
    out.u32(0);           // sample size: varies
    out.u16(0);
    out.u16(0);
    out.u16(std::uint32_t(clip.width));
    out.u16(std::uint32_t(clip.height));
    out.endChunk(strh);

    const std::size_t strf = out.beginChunk(fourcc("strf"));
    out.u32(40);
    out.u32(std::uint32_t(clip.width));
    out.u32(std::uint32_t(clip.height)); // positive: bottom-up
    out.u16(1);
    out.u16(rle4 ? 4 : 8);
    out.u32(rle8 ? BiRle8 : rle4 ? BiRle4 : BiRgb);
    out.u32(std::uint32_t(rle              ? largest
                          : chunks.empty() ? 0
                                           : (clip.width + 3) / 4 * 4 * clip.height));
    out.u32(0);
    out.u32(0);
    out.u32(std::uint32_t(palette.size()));
    out.u32(0);
    for (std::uint32_t c : palette) {
        out.u8(c);       // blue
        out.u8(c >> 8);  // green
        out.u8(c >> 16); // red
        out.u8(0);
    }
    out.endChunk(strf);
    out.endChunk(strl);
    out.endChunk(hdrl);

    const std::size_t movi = out.beginList(fourcc("LIST"), fourcc("movi"));
    const std::size_t moviBase = movi + 4; // index offsets count from the 'movi' type
    std::vector<IndexEntry> index;
    index.reserve(clip.frames.size() * 2);
    for (std::size_t i = 0; i < clip.frames.size(); ++i) {
        const Frame& f = clip.frames[i];
        if (!f.newPalette.empty()) {
            const std::size_t at = out.size();
            const std::size_t chunk = out.beginChunk(paletteId);
            out.u8(0);                             // first entry
            out.u8(f.newPalette.size() & 0xff);    // entry count, 0 meaning 256
            out.u16(0);                            // flags
            for (std::uint32_t c : f.newPalette) { // PALETTEENTRY: red, green, blue, flags
                out.u8(c >> 16);
                out.u8(c >> 8);
                out.u8(c);
                out.u8(0);
            }
            out.endChunk(chunk);
            index.push_back({paletteId, AviifNoTime, std::uint32_t(at - moviBase),
                             std::uint32_t(4 + 4 * f.newPalette.size())});
        }
        const std::size_t at = out.size();
        const std::size_t chunk = out.beginChunk(frameId);
        out.bytes(chunks[i]);
        out.endChunk(chunk);
        if (at - moviBase > std::numeric_limits<std::uint32_t>::max())
            throw std::invalid_argument("AVI larger than 4 GiB");
        index.push_back({frameId, key[i] ? AviifKeyframe : 0, std::uint32_t(at - moviBase),
                         std::uint32_t(chunks[i].size())});
    }
    out.endChunk(movi);

    const std::size_t idx1 = out.beginChunk(fourcc("idx1"));
    for (const IndexEntry& e : index) {
        out.u32(e.id);
        out.u32(e.flags);
        out.u32(e.offset);
        out.u32(e.size);
    }
    out.endChunk(idx1);
    out.endChunk(riff);
    return out.take();
}

} // namespace aviwriter
