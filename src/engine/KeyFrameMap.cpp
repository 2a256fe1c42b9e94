/*
 * Picks the key chunk a decode should start from, combining the index's ordinals with what earlier
 * decodes reported. passed() and measured() record where a key's picture fell, distrust() and
 * failsFrom() rule keys out, and keyFor() weighs all of it on each call.
 */
#include "engine/KeyFrameMap.h"

#include <algorithm>
#include <climits>

namespace engine {

KeyFrameMap::KeyFrameMap(const ChunkIndex& index, bool reorders) : m_index(index)
{
    const int chunks = index.chunkCount();
    m_learnt.assign(size_t(chunks), -1);
    m_distrusted.assign(size_t(chunks), false);
    m_failsFrom.assign(size_t(chunks), INT_MAX);
    for (int i = 0; i < chunks; ++i) {
        const ChunkIndex::Chunk& c = index.chunk(i);
        if (!c.key)
            continue;
        m_keyChunks.push_back(i);
        // Without reordering a picture falls at its own chunk; with it, only the first is
        // known to come out first.
        if (!reorders || c.ordinal == 0)
            m_learnt[size_t(i)] = c.ordinal;
    }
}

int KeyFrameMap::keyFor(int ordinal) const
{
    const int limit = m_index.pictureChunk(ordinal);
    // With keys at chunks 0, 10 and 20 and a limit of 15, this lands on 20, and the decrement
    // below tries 10 first.
    auto it = std::upper_bound(m_keyChunks.begin(), m_keyChunks.end(), limit);
    while (it != m_keyChunks.begin()) {
        const int key = *--it;
        const int at = pictureOf(key);
        if (at >= 0 && at <= ordinal && ordinal < m_failsFrom[size_t(key)])
            return key;
    }
    // No key qualified: start at the clip's first picture.
    return m_index.pictureChunk(0);
}

int KeyFrameMap::pictureOf(int keyChunk) const
{
    const int learnt = m_learnt[size_t(keyChunk)];
    // A learnt ordinal outranks distrust, so passed() makes a distrusted key usable again.
    if (learnt >= 0 || m_distrusted[size_t(keyChunk)])
        return learnt;
    return m_index.chunk(keyChunk).ordinal;
}

bool KeyFrameMap::unmeasured(int keyChunk) const
{
    return m_learnt[size_t(keyChunk)] < 0;
}

void KeyFrameMap::passed(int keyChunk, int ordinal)
{
    if (m_index.chunk(keyChunk).key && m_learnt[size_t(keyChunk)] < 0)
        m_learnt[size_t(keyChunk)] = ordinal;
}

int KeyFrameMap::measured(int keyChunk, int chunk)
{
    // For a key of ordinal 4, B-frames 5 and 6, then a chunk of ordinal 7, the key picture is 6.
    const int keyAt = m_index.chunk(chunk).ordinal - 1;
    m_learnt[size_t(keyChunk)] = keyAt;
    return keyAt;
}

void KeyFrameMap::distrust(int keyChunk)
{
    m_distrusted[size_t(keyChunk)] = true;
}

void KeyFrameMap::failsFrom(int keyChunk, int ordinal)
{
    // The lowest failure stands; INT_MAX means none yet.
    m_failsFrom[size_t(keyChunk)] = std::min(m_failsFrom[size_t(keyChunk)], ordinal);
}

} // namespace engine
