#pragma once

// Why the file is indexed here and not by libavformat: the player counts frames as the video
// chunks stand in the file, zero-length ones included (they hold the picture before them),
// while libavformat drops those and renumbers what is left. A jump has to know at once where
// chunk N lies, which picture shows at it, which key frame comes before it and which palette
// is in force there, without reading through the file.

#include <QtGlobal>

#include <array>
#include <vector>

namespace engine {

struct AviChunkMap;

using Palette = std::array<quint32, 256>; // 0xAARRGGBB, as FFmpeg's palette side data

class ChunkIndex
{
public:
    struct Chunk
    {
        qint64 pos = 0;   // of the data
        quint32 size = 0; // 0: a drop chunk, the picture before it holds
        bool key = false; // the decoder can start here
        int ordinal = -1; // which picture (0-based, in display order) shows at this chunk
        int palette = 0;  // which of palettes() is in force for it
    };

    // Key frames are those the map flags. The first picture is always a key frame; with an
    // intra-only codec, every one is.
    ChunkIndex(const AviChunkMap& map, bool intraOnly, const Palette* streamPalette);

    int chunkCount() const { return int(m_chunks.size()); }
    const Chunk& chunk(int i) const { return m_chunks[size_t(i)]; }
    int pictureCount() const { return int(m_pictureChunk.size()); }
    // The chunk that holds picture `ordinal`.
    int pictureChunk(int ordinal) const { return m_pictureChunk[size_t(ordinal)]; }
    bool hasPalette() const { return m_hasPalette; }
    const Palette& palette(int index) const { return m_palettes[size_t(index)]; }
    quint32 largestChunk() const { return m_largest; }

private:
    std::vector<Chunk> m_chunks;
    std::vector<int> m_pictureChunk;
    std::vector<Palette> m_palettes; // the stream format's, then one per change
    bool m_hasPalette = false;
    quint32 m_largest = 0;
};

} // namespace engine
