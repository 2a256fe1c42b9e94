/*
 * Builds the lookup tables in two passes over the map, first positions, picture numbers and key
 * flags, then the palette in force at each chunk.
 */
#include "engine/ChunkIndex.h"

#include "engine/AviHeader.h"

#include <algorithm>

namespace engine {

ChunkIndex::ChunkIndex(const AviChunkMap& map, bool intraOnly, const Palette* streamPalette)
{
    m_chunks.resize(map.chunks.size());
    int ordinal = -1;
    for (size_t i = 0; i < map.chunks.size(); ++i) {
        Chunk& c = m_chunks[i];
        c.pos = map.chunks[i].pos;
        c.size = map.chunks[i].size;
        m_largest = std::max(m_largest, c.size);
        if (c.size > 0) {
            ++ordinal;
            m_pictureChunk.push_back(int(i));
            c.key = ordinal == 0 || intraOnly || map.chunks[i].key;
        }
        // An empty chunk repeats the number before it: sizes 5, 0, 7 give 0, 0, 1, and empty
        // chunks ahead of the first picture keep -1.
        c.ordinal = ordinal;
    }

    // Palettes: the one from the stream format, then one more for each change.
    m_hasPalette = streamPalette || !map.paletteChanges.empty();
    m_palettes.push_back(streamPalette ? *streamPalette : Palette{});
    size_t next = 0;
    for (size_t i = 0; i < m_chunks.size(); ++i) {
        bool changed = false;
        // Relies on changes sorted by beforeChunk; those past the last chunk are not applied.
        while (next < map.paletteChanges.size() && map.paletteChanges[next].beforeChunk <= int(i)) {
            const auto& change = map.paletteChanges[next++];
            // Changes due at the same chunk share one new palette, copied from the last so
            // untouched entries carry over.
            if (!changed) {
                m_palettes.push_back(m_palettes.back());
                changed = true;
            }
            std::copy(change.colours.begin(), change.colours.end(),
                      m_palettes.back().begin() + change.first);
        }
        m_chunks[i].palette = int(m_palettes.size()) - 1;
    }
}

} // namespace engine
