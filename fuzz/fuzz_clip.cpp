// Everything that reads a clip: the open from memory or from a real file, jumps between frames,
// every frame in order (up to a cap) and a short play through the play's schedule, with the
// keying of transparent pictures and a loop's seam, ended by Stop. The input is a clip followed
// by a trailer of controls (Controls.h) that chooses which of these run and how.
#include "ClipSteps.h"

#include "player/EngineThreads.h"
#include "player/Playback.h"

#include <chrono>
#include <optional>
#include <thread>

namespace {

// The screen of a play without a window: it looks at each picture and stops the play once
// `stopAfter` pictures were presented or the input's ration is spent. The fuzzer's time is not
// the clip's, so it shows no picture at its due time; only while the play waits for the seam's
// decoder does it give that decoder's thread the processor.
class NullScreen final : public player::PlaybackSink
{
public:
    NullScreen(const player::PlayRange& range, int stopAfter, fuzzing::Ration& ration)
        : m_range(range), m_stopAfter(stopAfter), m_ration(ration)
    {
    }

    bool waitUntil(player::Clock::time_point) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return going();
    }

    Room waitForRoom(player::Clock::time_point) override
    {
        return going() ? Room::Free : Room::Stopped;
    }

    void present(int frame, const QImage& picture, qint64, player::Clock::time_point) override
    {
        if (frame < m_range.first || frame > m_range.last)
            std::abort();
        fuzzing::touch(picture);
        m_ration.spend(picture);
        ++m_presented;
    }

    void finished(player::Clock::time_point) override {}

private:
    bool going() const { return m_presented < m_stopAfter && m_ration.left(); }

    const player::PlayRange m_range;
    const int m_stopAfter;
    fuzzing::Ration& m_ration;
    int m_presented = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Ration ration;
    std::optional<fuzzing::ReadyToPlay> ready = fuzzing::readyToPlay(data, size, ration);
    if (!ready)
        return 0;
    const fuzzing::Controls& controls = ready->input.controls;
    const clip::ClipInfo& info = ready->clip->info();

    // As the player starts one: within the header's frames, first at or before last.
    player::PlayRange range;
    range.first = fuzzing::inRange(controls.first, 1, info.frameCount);
    range.last = fuzzing::inRange(controls.last, range.first, info.frameCount);
    range.repetitions = controls.repetitions;
    range.periodUs = controls.periodUs;
    // A repeating play goes back to its first frame through a second decoder, prepared on a
    // thread of its own, when the controls ask for one.
    std::optional<player::Seam> seam;
    if (controls.seam && range.repetitions != 1 && range.first > 1 && range.last > range.first) {
        seam.emplace([&](std::stop_token) -> std::unique_ptr<clip::ClipDecoder> {
            return ready->openAgain();
        });
        seam->aim(range.first);
    }
    NullScreen screen(range, controls.stopAfter, ration);
    std::unique_ptr<clip::ClipDecoder> played = std::move(ready->clip);
    player::play(played, range, screen, seam ? &*seam : nullptr, {});
    // The seam's thread reads the input, which is gone once this input is done.
    seam.reset();
    player::EngineThreads::endWithin(QDeadlineTimer(QDeadlineTimer::Forever));
    return 0;
}
