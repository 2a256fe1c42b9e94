#pragma once

namespace player {

// Makes the clip player readable by assistive technology: an animation named after its clip
// (the file's name, the system clip's name, or "clip" when none is set) that says whether it
// plays ("playing", "stopped" as its description, and its animated state). Every start and end
// of a play is told as a change of both, for players made after this call. Later calls do
// nothing.
void installAccessibleAnimate();

} // namespace player
