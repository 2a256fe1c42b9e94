#pragma once

namespace player {

// Makes the clip player readable by assistive technology: an animation named after its clip
// (the file's name, the system clip's name, or "clip" when none is set) that says whether it
// plays. Later calls do nothing.
void installAccessibleAnimate();

} // namespace player
