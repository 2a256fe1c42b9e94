#include "player/PictureMemory.h"

#include <malloc.h>

// The sanitizers bring allocators of their own, which the C library's settings do not reach
// (and whose memory its trim must not walk).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SMOTRIM_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SMOTRIM_OWN_ALLOCATOR 1
#endif
#endif

namespace player {

void keepPictureMemoryForReuse()
{
#ifndef SMOTRIM_OWN_ALLOCATOR
    // The largest the allocator takes (half its heap size): a 2896x2896 RGB32 picture. Larger
    // ones are rare and still come straight from the system.
    constexpr int LargestHeapBlock = 32 * 1024 * 1024;
    // What each heap keeps free at its top: a 1920x1080 decoder's pictures and then some.
    constexpr int KeptFree = 64 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, LargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, KeptFree);
#endif
}

void returnPictureMemory()
{
#ifndef SMOTRIM_OWN_ALLOCATOR
    malloc_trim(0);
#endif
}

} // namespace player
