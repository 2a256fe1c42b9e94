#pragma once

#include "engine/ChunkIndex.h"

#include <vector>

namespace engine {

// Where the pictures of a clip's key frames fall, and so which key frame a jump seeks to.
// A reordering decoder puts out the leading pictures of an open group (B-frames stored after
// the key frame) before the key picture, so where that falls is known only once a decode has
// come through it. Until then the index is trusted (the key picture falls at its own chunk,
// or a little later), and the first seek there measures it: the leading pictures are the
// chunks between the key and the first picture after it that is not a B-frame, which a
// decoder that starts at the key drops. Where that does not work out, the key is not sought
// to until a decode from an earlier one has passed it.
class KeyFrameMap
{
public:
    // `reorders`: whether the decoder may put out pictures in another order than it reads them.
    KeyFrameMap(const ChunkIndex& index, bool reorders);

    // The key chunk a decode of picture `ordinal` starts at: the last at or before the
    // picture's chunk whose own picture does not come after it, and from which the picture
    // has not failed to come out.
    int keyFor(int ordinal) const;
    // Where the picture of a key chunk falls: learnt, or trusted from the index; -1 when a
    // measure has found that the index cannot be trusted there.
    int pictureOf(int keyChunk) const;
    // Whether a seek to the key chunk measures where its picture falls.
    bool unmeasured(int keyChunk) const;

    // A decode came through the key chunk's picture, which is picture `ordinal`.
    void passed(int keyChunk, int ordinal);
    // After a seek to the key chunk, the first picture that is not a B-frame came from
    // `chunk`: the key picture is the one before it. Returns that picture's ordinal.
    int measured(int keyChunk, int chunk);
    // The measure at the key chunk came to nothing.
    void distrust(int keyChunk);
    // After a seek to the key chunk, pictures from `ordinal` on did not come out.
    void failsFrom(int keyChunk, int ordinal);

private:
    const ChunkIndex& m_index;
    std::vector<int> m_keyChunks; // sorted
    // By chunk:
    std::vector<int> m_learnt; // the key picture's known ordinal, -1 unknown
    std::vector<bool> m_distrusted;
    std::vector<int> m_failsFrom; // pictures from here on did not come out after a seek there
};

} // namespace engine
