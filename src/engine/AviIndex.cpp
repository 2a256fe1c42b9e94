#include "engine/AviIndex.h"

#include "engine/ByteSource.h"

#include <algorithm>
#include <vector>

namespace engine {

namespace {

constexpr quint32 fourcc(const char (&s)[5])
{
    return quint32(quint8(s[0])) | quint32(quint8(s[1])) << 8 | quint32(quint8(s[2])) << 16 |
           quint32(quint8(s[3])) << 24;
}

quint32 le32(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint64 le64(const unsigned char* p)
{
    return quint64(le32(p)) | quint64(le32(p + 4)) << 32;
}

constexpr quint32 AviifKeyframe = 0x10;
// OpenDML: a chunk size with this bit set is not a key frame.
constexpr quint32 OdmlNotKey = 0x80000000u;
// Index entries are read this many at a time, with a look at `stop` between reads.
constexpr qint64 BlockBytes = 64 * 1024;
// Stretches of 'movi' the index says nothing of are looked into; past this many the index is
// not trusted, and the file is walked instead.
constexpr int MaxGaps = 8;

// The stream a chunk id belongs to ("01wb" → 1), -1 for an id of no stream.
int streamOf(quint32 id)
{
    const int c0 = int(id & 0xff), c1 = int(id >> 8 & 0xff);
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9')
        return -1;
    return (c0 - '0') * 10 + (c1 - '0');
}

quint16 typeOf(quint32 id)
{
    return quint16(id >> 16);
}

constexpr quint16 IndexType = quint16('i' | 'x' << 8);
constexpr quint16 PaletteType = quint16('p' | 'c' << 8);

qint64 padded(qint64 size)
{
    return size + (size & 1);
}

class IndexReader
{
public:
    IndexReader(ByteSource& source, const AviHeader& header, int maxChunks, std::stop_token stop)
        : m_source(source), m_header(header), m_stream(header.videoStream), m_maxChunks(maxChunks),
          m_stop(std::move(stop))
    {
    }

    bool stopped() const { return m_stop.stop_requested(); }

    std::optional<AviChunkMap> fromOpenDml();
    std::optional<AviChunkMap> fromIdx1();

private:
    bool read(qint64 pos, void* dst, qint64 len)
    {
        return pos >= 0 && len >= 0 && pos + len <= m_source.size() &&
               m_source.readAt(pos, dst, len) == len;
    }

    // Whether a chunk with this id and size stands with its header at pos.
    bool chunkAt(qint64 pos, quint32 id, quint32 size)
    {
        unsigned char b[8];
        return read(pos, b, 8) && le32(b) == id && le32(b + 4) == size;
    }

    // Whether the stretch [pos, end) of a 'movi' list holds none of the video stream's
    // chunks.
    bool noVideoIn(qint64 pos, qint64 end);

    std::vector<std::pair<qint64, qint64>> moviLists();

    ByteSource& m_source;
    const AviHeader& m_header;
    int m_stream;
    int m_maxChunks;
    std::stop_token m_stop;
};

bool IndexReader::noVideoIn(qint64 pos, qint64 end)
{
    for (int steps = 0; pos + 8 <= end; ++steps) {
        unsigned char b[12];
        if (steps > 64 || !read(pos, b, 8))
            return false;
        const quint32 id = le32(b), size = le32(b + 4);
        if (id == fourcc("LIST")) {
            // A 'rec ' list groups chunks: look inside.
            if (size < 4 || !read(pos + 8, b + 8, 4) || le32(b + 8) != fourcc("rec "))
                return false;
            pos += 12;
            continue;
        }
        if (streamOf(id) == m_stream && typeOf(id) != IndexType)
            return false;
        pos += 8 + padded(size);
    }
    return true;
}

std::optional<AviChunkMap> IndexReader::fromIdx1()
{
    const AviHeader& h = m_header;
    if (h.idx1 == 0 || h.idx1Size < 16 || h.moviData == 0)
        return std::nullopt;
    // An index of the first RIFF part alone says nothing of the OpenDML parts after it.
    unsigned char riff[4];
    if (h.riffEnd + 12 <= m_source.size() && read(h.riffEnd, riff, 4) &&
        le32(riff) == fourcc("RIFF"))
        return std::nullopt;

    struct Entry
    {
        quint32 id, flags, offset, size;
    };
    std::vector<Entry> entries; // of chunks of any stream, in the index's order
    const qint64 count = h.idx1Size / 16;
    std::vector<unsigned char> block;
    for (qint64 first = 0; first < count; first += BlockBytes / 16) {
        if (stopped())
            return std::nullopt;
        const qint64 n = std::min(BlockBytes / 16, count - first);
        block.resize(size_t(n * 16));
        if (!read(h.idx1 + first * 16, block.data(), n * 16))
            return std::nullopt;
        for (qint64 i = 0; i < n; ++i) {
            const unsigned char* e = block.data() + i * 16;
            const Entry entry{le32(e), le32(e + 4), le32(e + 8), le32(e + 12)};
            const int stream = streamOf(entry.id);
            if (stream >= h.streamCount)
                return std::nullopt; // a chunk of a stream the file does not have
            if (stream >= 0)
                entries.push_back(entry);
        }
        // More entries than chunks the player keeps: the file is walked, and stops there.
        if (qsizetype(entries.size()) > 4 * qsizetype(m_maxChunks))
            return std::nullopt;
    }
    if (entries.empty())
        return std::nullopt;

    // Offsets count from the 'movi' list's type, or (some writers) from the start of the file:
    // the first chunk tells which.
    qint64 base = -1;
    for (qint64 candidate : {h.moviData, qint64(0)}) {
        if (chunkAt(candidate + entries.front().offset, entries.front().id, entries.front().size)) {
            base = candidate;
            break;
        }
    }
    if (base < 0)
        return std::nullopt;

    AviChunkMap map;
    std::vector<std::pair<qint64, qint64>> gaps;
    std::vector<size_t> video; // entries of the video stream's pictures
    qint64 end = h.moviData + 4;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const qint64 at = base + e.offset;
        if (at < end || at + 8 + qint64(e.size) > h.moviEnd)
            return std::nullopt; // out of order, overlapping or outside the data
        if (at > end)
            gaps.emplace_back(end, at);
        end = at + 8 + padded(e.size);
        if (streamOf(e.id) != m_stream || typeOf(e.id) == IndexType)
            continue;
        if (typeOf(e.id) == PaletteType) {
            if (map.paletteChanges.size() < MaxPaletteChanges) {
                if (auto change =
                        readPaletteChange(m_source, at + 8, e.size, int(map.chunks.size())))
                    map.paletteChanges.push_back(std::move(*change));
            }
            continue;
        }
        if (int(map.chunks.size()) >= m_maxChunks)
            return std::nullopt;
        map.chunks.push_back({at + 8, e.size, (e.flags & AviifKeyframe) != 0});
        video.push_back(i);
    }
    if (end < h.moviEnd)
        gaps.emplace_back(end, h.moviEnd);
    if (video.empty() || int(gaps.size()) > MaxGaps)
        return std::nullopt;
    for (const auto& [from, to] : gaps) {
        if (stopped() || !noVideoIn(from, to))
            return std::nullopt;
    }
    // The chunks the index names stand where it says: the video stream's last and one in its
    // middle, and the last of all.
    for (size_t k : {video[video.size() / 2], video.back(), entries.size() - 1}) {
        const Entry& e = entries[k];
        if (stopped() || !chunkAt(base + e.offset, e.id, e.size))
            return std::nullopt;
    }
    return map;
}

// The 'movi' lists of every RIFF part, as [first chunk, end).
std::vector<std::pair<qint64, qint64>> IndexReader::moviLists()
{
    std::vector<std::pair<qint64, qint64>> lists;
    const qint64 fileSize = m_source.size();
    for (qint64 pos = 0; pos + 12 <= fileSize && lists.size() < 4096;) {
        unsigned char b[12];
        if (!read(pos, b, 12) || le32(b) != fourcc("RIFF"))
            break;
        // A writer that stopped before filling in the size leaves 0: the part runs to the end.
        const quint32 riffSize = le32(b + 4);
        const qint64 riffEnd = riffSize == 0 ? fileSize : std::min(fileSize, pos + 8 + riffSize);
        for (qint64 p = pos + 12, steps = 0; p + 12 <= riffEnd && steps < 64; ++steps) {
            if (!read(p, b, 12))
                break;
            const quint32 size = le32(b + 4);
            if (le32(b) == fourcc("LIST") && le32(b + 8) == fourcc("movi")) {
                lists.emplace_back(p + 12, size == 0 ? riffEnd : std::min(riffEnd, p + 8 + size));
                break;
            }
            p += 8 + padded(size);
        }
        if (riffSize == 0)
            break;
        pos += 8 + padded(riffSize);
    }
    return lists;
}

std::optional<AviChunkMap> IndexReader::fromOpenDml()
{
    const AviHeader& h = m_header;
    // indx: wLongsPerEntry, bIndexSubType, bIndexType, nEntriesInUse, dwChunkId, 3 reserved,
    // then {qwOffset, dwSize, dwDuration} for each standard index.
    constexpr quint32 HeaderSize = 24;
    unsigned char sh[HeaderSize];
    if (h.superIndex == 0 || h.superIndexSize < HeaderSize || !read(h.superIndex, sh, HeaderSize))
        return std::nullopt;
    const quint32 used = le32(sh + 4);
    if (sh[0] != 4 || sh[3] != 0 /* an index of indexes */ || used == 0 ||
        used > (h.superIndexSize - HeaderSize) / 16 || streamOf(le32(sh + 8)) != m_stream)
        return std::nullopt;
    std::vector<unsigned char> super(size_t(used) * 16);
    if (!read(h.superIndex + HeaderSize, super.data(), qint64(super.size())))
        return std::nullopt;

    const auto lists = moviLists();
    auto insideData = [&lists](qint64 from, qint64 to) {
        return std::any_of(lists.begin(), lists.end(),
                           [&](const auto& l) { return from >= l.first && to <= l.second; });
    };

    AviChunkMap map;
    std::vector<quint32> ids;
    qint64 end = 0;
    std::vector<unsigned char> entries;
    for (quint32 s = 0; s < used; ++s) {
        if (stopped())
            return std::nullopt;
        const qint64 at = qint64(le64(super.data() + 16 * s));
        // ix##: the chunk header, then wLongsPerEntry, bIndexSubType, bIndexType,
        // nEntriesInUse, dwChunkId, qwBaseOffset, a reserved word, then {dwOffset, dwSize}.
        constexpr quint32 StandardHeaderSize = 24;
        unsigned char ix[8 + StandardHeaderSize];
        const quint32 ixId =
            quint32('i' | 'x' << 8 | ('0' + m_stream / 10) << 16 | ('0' + m_stream % 10) << 24);
        if (at < 0 || !read(at, ix, sizeof ix) || le32(ix) != ixId ||
            le32(ix + 4) < StandardHeaderSize)
            return std::nullopt;
        const unsigned char* x = ix + 8;
        const quint32 n = le32(x + 4);
        const quint32 chunkId = le32(x + 8);
        const qint64 base = qint64(le64(x + 12));
        if (x[0] != 2 || x[3] != 1 /* an index of chunks */ || streamOf(chunkId) != m_stream ||
            typeOf(chunkId) == PaletteType || n > (le32(ix + 4) - StandardHeaderSize) / 8 ||
            base < 0)
            return std::nullopt;
        const qint64 first = at + sizeof ix;
        for (quint32 done = 0; done < n;) {
            if (stopped())
                return std::nullopt;
            const quint32 k = quint32(std::min<qint64>(BlockBytes / 8, n - done));
            entries.resize(size_t(k) * 8);
            if (!read(first + qint64(done) * 8, entries.data(), qint64(k) * 8))
                return std::nullopt;
            for (quint32 i = 0; i < k; ++i) {
                const quint32 offset = le32(entries.data() + 8 * i);
                const quint32 raw = le32(entries.data() + 8 * i + 4);
                const quint32 chunkSize = raw & ~OdmlNotKey;
                const qint64 data = base + offset;
                if (data - 8 < end || !insideData(data - 8, data + chunkSize))
                    return std::nullopt;
                if (int(map.chunks.size()) >= m_maxChunks)
                    return std::nullopt;
                end = data + padded(chunkSize);
                map.chunks.push_back({data, chunkSize, (raw & OdmlNotKey) == 0});
                ids.push_back(chunkId);
            }
            done += k;
        }
    }
    if (map.chunks.empty())
        return std::nullopt;
    for (size_t k : {size_t(0), map.chunks.size() / 2, map.chunks.size() - 1}) {
        const AviChunkMap::Chunk& c = map.chunks[k];
        if (stopped() || !chunkAt(c.pos - 8, ids[k], c.size))
            return std::nullopt;
    }
    // No 'movi' list holds a video chunk before the first the index names in it, nor after the
    // last: a part the super index leaves out (a recording cut short) or a standard index that
    // stops early would lose the frames the file holds there.
    size_t next = 0;
    for (const auto& [first, end] : lists) {
        qint64 from = first;
        if (next < map.chunks.size() && map.chunks[next].pos - 8 < end) {
            if (stopped() || !noVideoIn(first, map.chunks[next].pos - 8))
                return std::nullopt;
            while (next < map.chunks.size() && map.chunks[next].pos - 8 < end)
                ++next;
            from = map.chunks[next - 1].pos + padded(map.chunks[next - 1].size);
        }
        if (stopped() || !noVideoIn(from, end))
            return std::nullopt;
    }
    return map;
}

} // namespace

std::optional<IndexedChunks> indexAviChunks(ByteSource& source, const AviHeader& header,
                                            int maxChunks, std::stop_token stop)
{
    IndexReader reader(source, header, maxChunks, stop);
    // The OpenDML index lists no palette changes: a palettised stream's are found in its
    // 'idx1' or by walking the file.
    const bool palettised =
        header.format.size() >= 16 && quint8(header.format[14]) <= 8 && header.format[15] == 0;
    std::optional<AviChunkMap> map = palettised ? std::nullopt : reader.fromOpenDml();
    if (reader.stopped())
        return std::nullopt;
    if (map)
        return IndexedChunks{std::move(*map), ChunkSource::OpenDmlIndex};
    map = reader.fromIdx1();
    if (reader.stopped())
        return std::nullopt;
    if (map)
        return IndexedChunks{std::move(*map), ChunkSource::Idx1};
    auto scanned = scanAviChunks(source, header.videoStream, maxChunks, std::move(stop));
    if (!scanned)
        return std::nullopt;
    return IndexedChunks{std::move(*scanned), ChunkSource::Scan};
}

} // namespace engine
