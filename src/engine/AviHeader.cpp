#include "engine/AviHeader.h"

#include "engine/ByteSource.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace engine {

namespace {

constexpr quint32 fourcc(const char (&s)[5])
{
    return quint32(quint8(s[0])) | quint32(quint8(s[1])) << 8 | quint32(quint8(s[2])) << 16 |
           quint32(quint8(s[3])) << 24;
}

constexpr quint32 RiffId = fourcc("RIFF");
constexpr quint32 ListId = fourcc("LIST");

// A broken file may hold millions of tiny chunks; nothing here walks more than this.
constexpr int MaxSteps = 1 << 23;

quint32 le32(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

struct ChunkHeader
{
    quint32 id = 0;
    quint32 size = 0;
    qint64 body = 0; // first byte of the data
    qint64 end = 0;  // one past the data, padding to even excluded
    qint64 next = 0; // where the next chunk starts
};

class Walker
{
public:
    explicit Walker(ByteSource& source) : m_source(source), m_fileSize(source.size()) {}

    qint64 fileSize() const { return m_fileSize; }

    bool read(qint64 pos, void* dst, qint64 len)
    {
        return pos >= 0 && len >= 0 && pos + len <= m_fileSize &&
               m_source.readAt(pos, dst, len) == len;
    }

    bool readU32(qint64 pos, quint32& value)
    {
        unsigned char b[4];
        if (!read(pos, b, 4))
            return false;
        value = le32(b);
        return true;
    }

    // The chunk header at pos, if it lies inside [pos, limit).
    bool header(qint64 pos, qint64 limit, ChunkHeader& h)
    {
        if (++m_steps > MaxSteps || pos + 8 > limit)
            return false;
        unsigned char b[8];
        if (!read(pos, b, 8))
            return false;
        h.id = le32(b);
        h.size = le32(b + 4);
        h.body = pos + 8;
        h.end = h.body + qint64(h.size);
        h.next = h.end + (h.size & 1);
        return true;
    }

private:
    ByteSource& m_source;
    qint64 m_fileSize;
    int m_steps = 0;
};

struct HeaderState
{
    bool haveAvih = false;
    quint32 usPerFrame = 0;
    quint32 totalFrames = 0;
    quint32 width = 0;
    quint32 height = 0;
    bool haveDmlh = false;
    quint32 dmlhTotal = 0;
    int streams = 0;
    int videoStream = -1;
    quint32 scale = 0;
    quint32 rate = 0;
    quint32 handler = 0;
    QByteArray format;
    qint64 superIndex = 0;
    quint32 superIndexSize = 0;
};

// A stream format is a header and at most a palette and some codec setup; anything larger is
// not one.
constexpr quint32 MaxFormatSize = 1 << 20;

void parseStrl(Walker& w, qint64 pos, qint64 end, HeaderState& s)
{
    const int number = s.streams++;
    ChunkHeader h;
    bool video = false;
    for (; w.header(pos, end, h); pos = h.next) {
        if (h.id == fourcc("strh")) {
            // fccType at 0, fccHandler at 4, dwScale at 20, dwRate at 24.
            unsigned char b[28];
            if (video || s.videoStream >= 0 || h.size < sizeof b || !w.read(h.body, b, sizeof b) ||
                le32(b) != fourcc("vids"))
                return; // one stream header per list, and only the first video stream's
            video = true;
            s.videoStream = number;
            s.handler = le32(b + 4);
            s.scale = le32(b + 20);
            s.rate = le32(b + 24);
        } else if (!video) {
            continue;
        } else if (h.id == fourcc("strf") && s.format.isEmpty() && h.size <= MaxFormatSize &&
                   h.end <= end) {
            QByteArray format(qsizetype(h.size), Qt::Uninitialized);
            if (w.read(h.body, format.data(), h.size))
                s.format = format;
        } else if (h.id == fourcc("indx") && s.superIndex == 0 && h.end <= end) {
            s.superIndex = h.body;
            s.superIndexSize = h.size;
        }
    }
}

void parseHdrl(Walker& w, qint64 pos, qint64 end, HeaderState& s)
{
    ChunkHeader h;
    for (; w.header(pos, end, h); pos = h.next) {
        if (h.id == fourcc("avih") && !s.haveAvih && h.size >= 40) {
            unsigned char b[40];
            if (!w.read(h.body, b, sizeof b))
                return;
            s.haveAvih = true;
            s.usPerFrame = le32(b);
            s.totalFrames = le32(b + 16);
            s.width = le32(b + 32);
            s.height = le32(b + 36);
        } else if (h.id == ListId && h.size >= 4) {
            quint32 type = 0;
            if (!w.readU32(h.body, type))
                return;
            const qint64 listEnd = std::min(h.end, end);
            if (type == fourcc("strl")) {
                parseStrl(w, h.body + 4, listEnd, s);
            } else if (type == fourcc("odml")) {
                ChunkHeader d;
                for (qint64 p = h.body + 4; w.header(p, listEnd, d); p = d.next) {
                    if (d.id == fourcc("dmlh") && d.size >= 4 && w.readU32(d.body, s.dmlhTotal)) {
                        s.haveDmlh = true;
                        break;
                    }
                }
            }
        }
    }
}

bool validDimension(quint32 v)
{
    return v >= 1 && v <= quint32(AviHeader::MaxDimension);
}

} // namespace

std::optional<AviHeader> parseAviHeader(ByteSource& source, QString* whyNot)
{
    auto fail = [whyNot](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return std::nullopt;
    };
    Walker w(source);
    unsigned char riff[12];
    if (!w.read(0, riff, sizeof riff) || le32(riff) != RiffId || le32(riff + 8) != fourcc("AVI "))
        return fail(QStringLiteral("not a RIFF AVI"));
    const quint32 riffSize = le32(riff + 4);
    // Writers that never came back to fill in the size leave 0: take the whole file.
    const qint64 riffEnd =
        riffSize == 0 ? w.fileSize() : std::min(w.fileSize(), 8 + qint64(riffSize));

    HeaderState s;
    bool haveHdrl = false;
    qint64 moviData = 0, moviEnd = 0, idx1 = 0;
    quint32 idx1Size = 0;
    ChunkHeader h;
    // The few chunks of the first RIFF part: the headers, the data, the index after it.
    for (qint64 pos = 12; w.header(pos, riffEnd, h); pos = h.next) {
        if (h.id == fourcc("idx1") && moviData > 0) {
            idx1 = h.body;
            idx1Size = quint32(std::min<qint64>(h.size, riffEnd - h.body));
            break;
        }
        if (h.id != ListId || h.size < 4)
            continue;
        quint32 type = 0;
        if (!w.readU32(h.body, type))
            break;
        if (type == fourcc("hdrl") && !haveHdrl && moviData == 0) {
            haveHdrl = true;
            parseHdrl(w, h.body + 4, std::min(h.end, riffEnd), s);
        } else if (type == fourcc("movi") && moviData == 0) {
            if (!haveHdrl)
                break; // the headers come before the data or not at all
            moviData = h.body;
            // A writer that stopped before filling in the size leaves 0: data runs to the end.
            moviEnd = h.size == 0 ? w.fileSize() : std::min(h.end, riffEnd);
            if (h.size == 0)
                break;
        }
    }

    if (!s.haveAvih)
        return fail(QStringLiteral("no main AVI header"));
    if (s.videoStream < 0)
        return fail(QStringLiteral("no video stream"));
    if (!validDimension(s.width) || !validDimension(s.height))
        return fail(QStringLiteral("frame size %1x%2 out of range 1..%3")
                        .arg(qint32(s.width))
                        .arg(qint32(s.height))
                        .arg(AviHeader::MaxDimension));
    quint32 total = s.totalFrames;
    // The main header of an OpenDML file counts only its first RIFF part.
    if (s.haveDmlh && s.dmlhTotal != 0)
        total = s.dmlhTotal;
    if (total == 0 || total > quint32(std::numeric_limits<qint32>::max()))
        return fail(QStringLiteral("frame count %1 out of range").arg(qint32(total)));

    AviHeader header;
    header.frameCount = int(total);
    header.width = int(s.width);
    header.height = int(s.height);
    header.videoStream = s.videoStream;
    header.streamCount = s.streams;
    header.handler = s.handler;
    header.format = s.format;
    header.moviData = moviData;
    header.moviEnd = moviEnd;
    header.idx1 = idx1;
    header.idx1Size = idx1Size;
    header.superIndex = s.superIndex;
    header.superIndexSize = s.superIndexSize;
    header.riffEnd = riffEnd;
    qint64 period = 0;
    if (s.scale != 0 && s.rate != 0)
        period = qint64((quint64(s.scale) * 1000000u + s.rate / 2) / s.rate);
    if (period <= 0)
        period = s.usPerFrame;
    // Neither says how fast: play at 10 frames a second rather than not at all.
    header.framePeriodUs = period > 0 ? period : 100000;
    return header;
}

std::optional<AviHeader> parseAviHeader(const QByteArray& bytes)
{
    auto source = ByteSource::fromBytes(bytes);
    return parseAviHeader(*source);
}

namespace {

class ChunkScanner
{
public:
    ChunkScanner(ByteSource& source, int stream, int maxChunks, std::stop_token cancel)
        : m_source(source), m_w(source), m_stream(stream), m_maxChunks(maxChunks),
          m_cancel(std::move(cancel))
    {
    }

    std::optional<AviChunkMap> run()
    {
        // An AVI is one RIFF 'AVI ' part, followed in OpenDML files by RIFF 'AVIX' parts.
        ChunkHeader h;
        for (qint64 pos = 0; !stopped() && m_w.header(pos, m_w.fileSize(), h); pos = h.next) {
            quint32 type = 0;
            if (h.id != RiffId || h.size < 4 || !m_w.readU32(h.body, type))
                break;
            if (type != (pos == 0 ? fourcc("AVI ") : fourcc("AVIX")))
                break;
            const qint64 end = h.size == 0 ? m_w.fileSize() : std::min(h.end, m_w.fileSize());
            ChunkHeader c;
            for (qint64 p = h.body + 4; !stopped() && m_w.header(p, end, c); p = c.next) {
                quint32 listType = 0;
                if (c.id != ListId || !m_w.readU32(c.body, listType) || listType != fourcc("movi"))
                    continue;
                // A writer that stopped before filling in the size leaves 0: data runs to the end.
                if (c.size == 0) {
                    walkList(c.body + 4, m_w.fileSize(), 0);
                    break;
                }
                walkList(c.body + 4, std::min(c.end, end), 0);
            }
            if (h.end > m_w.fileSize())
                break;
        }
        if (m_cancel.stop_requested())
            return std::nullopt;
        return std::move(m_map);
    }

private:
    // Asked between reads: a scan of a large file on a slow disk must not hold up whoever
    // no longer wants it.
    bool stopped() const { return m_stop || m_cancel.stop_requested(); }

    void walkList(qint64 pos, qint64 end, int depth)
    {
        ChunkHeader h;
        for (; !stopped() && m_w.header(pos, end, h); pos = h.next) {
            if (h.id == ListId) {
                quint32 type = 0;
                if (h.size >= 4 && depth < 4 && m_w.readU32(h.body, type) && type == fourcc("rec "))
                    walkList(h.body + 4, std::min(h.end, end), depth + 1);
                continue;
            }
            const int c0 = int(h.id & 0xff), c1 = int(h.id >> 8 & 0xff);
            if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9' ||
                (c0 - '0') * 10 + (c1 - '0') != m_stream)
                continue;
            const char t0 = char(h.id >> 16 & 0xff), t1 = char(h.id >> 24 & 0xff);
            if (h.end > m_w.fileSize()) {
                m_map.truncated = true;
                m_stop = true;
                return;
            }
            if (t0 == 'i' && t1 == 'x')
                continue; // OpenDML standard index
            if (t0 == 'p' && t1 == 'c') {
                if (m_map.paletteChanges.size() < MaxPaletteChanges) {
                    if (auto change =
                            readPaletteChange(m_source, h.body, h.size, int(m_map.chunks.size())))
                        m_map.paletteChanges.push_back(std::move(*change));
                }
                continue;
            }
            if (int(m_map.chunks.size()) >= m_maxChunks) {
                m_stop = true;
                return;
            }
            m_map.chunks.push_back({h.body, h.size, false});
        }
    }

    ByteSource& m_source;
    Walker m_w;
    int m_stream;
    int m_maxChunks;
    std::stop_token m_cancel;
    bool m_stop = false;
    AviChunkMap m_map;
};

} // namespace

// AVIPALCHANGE: first entry, number of entries (0 means 256), flags, then PALETTEENTRYs of
// red, green, blue, flags.
std::optional<AviChunkMap::PaletteChange> readPaletteChange(ByteSource& source, qint64 pos,
                                                            quint32 size, int beforeChunk)
{
    unsigned char b[4 + 256 * 4];
    if (size < 4 || size > sizeof b || source.readAt(pos, b, size) != qint64(size))
        return std::nullopt;
    const int first = b[0];
    int count = b[1] == 0 ? 256 : b[1];
    count = std::min({count, 256 - first, int(size - 4) / 4});
    AviChunkMap::PaletteChange change;
    change.beforeChunk = beforeChunk;
    change.first = first;
    for (int i = 0; i < count; ++i) {
        const unsigned char* e = b + 4 + 4 * i;
        change.colours.push_back(0xff000000u | quint32(e[0]) << 16 | quint32(e[1]) << 8 |
                                 quint32(e[2]));
    }
    if (change.colours.empty())
        return std::nullopt;
    return change;
}

std::optional<AviChunkMap> scanAviChunks(ByteSource& source, int streamNumber, int maxChunks,
                                         std::stop_token stop)
{
    return ChunkScanner(source, streamNumber, maxChunks, std::move(stop)).run();
}

} // namespace engine
