#pragma once

namespace player {

// Decoded pictures are large blocks, freed and asked for again all the time, and a decoder
// opened afresh (at each loop of a clip played to its end) makes all of its pictures anew. Left
// to itself the allocator hands such blocks back to the system at once and takes fresh ones,
// whose every page then faults in: about 10 ms a 1920x1080 picture, frames late at each loop.
// This has blocks up to the largest it allows come from its heaps instead, and keeps free
// memory there, up to a bound, for the next pictures. A program that plays clips calls it
// first thing, before any thread starts.
void keepPictureMemoryForReuse();

// Hands the free memory of the allocator's heaps back to the system: what a clip's pictures
// took is not kept once its threads have let the clip go.
void returnPictureMemory();

} // namespace player
