#pragma once

#include "engine/AviHeader.h"

#include <optional>
#include <stop_token>

namespace engine {

class ByteSource;

// Where a clip's chunk table came from.
enum class ChunkSource { OpenDmlIndex, Idx1, Scan };

struct IndexedChunks
{
    AviChunkMap map;
    ChunkSource source = ChunkSource::Scan;
};

// The video stream's chunks, zero-length ones included, with the key frames flagged. Taken
// from the file's own index (OpenDML 'indx'/'ix##', else 'idx1') where that agrees with the
// file: entries in order, inside the 'movi' lists, of sizes that fit, naming the video
// stream's chunks, with the chunks looked at standing where it says and no video chunk in the
// stretches of 'movi' it says nothing of (for OpenDML, before the first and after the last it
// names in each list). So an opening reads the headers and the index, not the file. Only a file
// without such an index is walked chunk by chunk. Empty when `stop` is requested on the way.
std::optional<IndexedChunks> indexAviChunks(ByteSource& source, const AviHeader& header,
                                            int maxChunks, std::stop_token stop = {});

} // namespace engine
