#include "player/PictureMemory.h"

#include <malloc.h>

namespace player {

void keepPictureMemoryForReuse()
{
    // The largest the allocator takes (half its heap size): a 2896x2896 RGB32 picture. Larger
    // ones are rare and still come straight from the system.
    constexpr int LargestHeapBlock = 32 * 1024 * 1024;
    // What each heap keeps free at its top: a 1920x1080 decoder's pictures and then some.
    constexpr int KeptFree = 64 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, LargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, KeptFree);
}

void returnPictureMemory()
{
    malloc_trim(0);
}

} // namespace player
