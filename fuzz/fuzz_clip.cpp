// Everything that reads a clip, from memory: the header, the open, every frame (up to a cap)
// in order, and a few jumps.
#include "player/AviHeader.h"
#include "player/ClipDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    player::parseAviHeader(bytes);

    auto clip = player::ClipDecoder::openMemory(bytes);
    if (!clip)
        return 0;
    const player::ClipInfo& info = clip->info();
    // A legal header may ask for 16384 × 16384; a few of those per input are plenty.
    const bool huge = qint64(info.width) * info.height > 2048 * 2048;
    const int count = std::min(clip->chunkCount(), huge ? 2 : 64);
    for (int n = 1; n <= count; ++n)
        clip->frame(n);
    // Jumps chosen by the input, so every run of one input does the same.
    const int jump = 1 + int(size % std::size_t(std::max(count, 1)));
    clip->frame(jump);
    clip->rawFrame(count);
    clip->frame(1);
    clip->rawFrame(jump);
    clip->frame(clip->chunkCount() + 1);
    return 0;
}
