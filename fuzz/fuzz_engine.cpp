// The clip engine alone, on the calling thread: the reader, the header and chunk index, the
// decoder and the converter, through jumps in the order the input chooses, a walk, and the
// frames a play would ask for, keyed, going back to the loop's first frame through a second
// decoder as the play's seam does. No player and no threads, so more inputs a second. The input is
// laid out as the whole path's (Controls.h), so the two share their corpora.
#include "ClipSteps.h"

#include <optional>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Ration ration;
    std::optional<fuzzing::ReadyToPlay> ready = fuzzing::readyToPlay(data, size, ration);
    if (!ready)
        return 0;
    const fuzzing::Controls& controls = ready->input.controls;
    std::unique_ptr<engine::Clip>& clip = ready->clip;
    const clip::ClipInfo& info = clip->info();

    const int first = fuzzing::inRange(controls.first, 1, info.frameCount);
    const int last = fuzzing::inRange(controls.last, first, info.frameCount);
    const int length = last - first + 1;
    const int count = controls.repetitions == 0
                          ? controls.stopAfter
                          : std::min(controls.repetitions * length, controls.stopAfter);
    std::unique_ptr<engine::Clip> seam;
    if (controls.seam && count > length && first > 1 && last > first && ration.left()) {
        seam = ready->openAgain();
        if (seam)
            fuzzing::show(*seam, first, ration);
    }
    for (int index = 0; index < count && ration.left(); ++index) {
        if (seam && index > 0 && index % length == 0) {
            std::swap(clip, seam);
            fuzzing::show(*seam, first, ration);
        }
        fuzzing::show(*clip, first + index % length, ration);
    }
    return 0;
}
