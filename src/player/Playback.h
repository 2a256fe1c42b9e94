#pragma once

#include "clip/ClipDecoder.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace player {

using Clock = std::chrono::steady_clock;

// What one play covers: frames first..last, `repetitions` times (0 or less: until stopped),
// one frame every periodUs microseconds, on a screen that shows a picture every refreshUs
// microseconds (0: as often as asked).
struct PlayRange
{
    int first = 1;
    int last = 1;
    int repetitions = 0;
    qint64 periodUs = 0;
    qint64 refreshUs = 0;
};

// How long a play's next decode waits once the screen has made room for its picture, when that
// picture is not needed soon. Room comes as a picture goes to the screen, and the display server
// is then putting it there: a decode started at that moment takes the processor from it, and on
// a machine of two cores pictures of 1280x720 and larger landed up to a few milliseconds late.
inline constexpr std::chrono::milliseconds ScreenSettle{3};

// Where the frames of a play go; the play calls it on its own thread.
class PlaybackSink
{
public:
    enum class Room { Free, Late, Stopped };

    virtual ~PlaybackSink() = default;
    // Sleeps until `due`; false when the play was stopped meanwhile.
    virtual bool waitUntil(Clock::time_point due) = 0;
    // Waits until the screen has room for one more picture, until `deadline` at most. The
    // play asks for room before it asks the clip for the picture, so that no picture is made
    // that has nowhere to go.
    virtual Room waitForRoom(Clock::time_point deadline) = 0;
    // Hands a picture to the screen, in the room waitForRoom() found, to be shown at `due`:
    // it is made ready ahead, and the screen keeps it until then. `decodedKey` is the
    // picture's cacheKey(): equal keys are equal pictures.
    virtual void present(int frame, const QImage& picture, qint64 decodedKey,
                         Clock::time_point due) = 0;
    // A limited play ends at `due`, once its last frame has been on screen for its whole
    // period.
    virtual void finished(Clock::time_point due) = 0;
};

// Opens one more decoder of the clip being played; gives up, with none, when `stop` is
// requested while it reads.
using OpenClip = std::function<std::unique_ptr<clip::ClipDecoder>(std::stop_token stop)>;

// A loop's seam prepared ahead: a second decoder of the clip goes to the loop's first frame
// while the play runs towards its last, so that going back costs the play nothing however far
// that frame lies from its key frame. One engine thread (player/EngineThreads.h), started at
// the first aim(), serves every later seam of the clip, whichever frame it is aimed at.
class Seam
{
public:
    // `open` opens the second decoder, on the seam's thread.
    explicit Seam(OpenClip open);
    ~Seam(); // ends the second decoder's work without waiting for it
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    // Sends the second decoder to `frame`; nothing changes when it is there or on its way.
    void aim(int frame);
    // Gives up the way to the frame aimed at: work nobody may want now. The next aim() sets
    // out again from where the decoder got to.
    void rest();
    // When the second decoder stands at the frame: swaps it with `clip` and sends the other
    // one there, then true. Also true, with nothing swapped, when no second decoder could be
    // opened. False while it is still on its way.
    bool trySwap(std::unique_ptr<clip::ClipDecoder>& clip);

private:
    struct Travel; // shared with the seam's thread, which may outlive the seam
    static void run(const std::shared_ptr<Travel>& travel, const OpenClip& open);

    OpenClip m_open; // until the thread starts with it
    std::shared_ptr<Travel> m_travel;
};

// Plays `range` of `clip` through `sink` on the calling thread, each picture handed over ahead
// of its due time as soon as the screen has room for it. Frame k of the play is due k
// periods after the first one is ready, so a late frame never delays the ones after it; a frame
// further behind than LateTolerance is skipped, up to the one due now (never the last), so the play
// keeps to its schedule and ends on time whatever the screen manages. When frames fall due
// faster than the screen refreshes, one picture goes to it per refresh, the last frame due by
// then, and only the pictures that go are asked of the clip (which decodes what they need);
// the last frame of the play always goes, and the play ends when it would have. A picture is
// asked of the clip only once the screen has room for it; a frame that finds none by its due
// time and LateTolerance is skipped (never the last). With a seam the
// play takes its decoder each time it goes back to the range's first frame. A requested `stop` ends
// the play, a jump in progress included.
void play(std::unique_ptr<clip::ClipDecoder>& clip, const PlayRange& range, PlaybackSink& sink,
          Seam* seam, std::stop_token stop);

// How late a frame may reach the screen before frames are skipped.
inline constexpr std::chrono::milliseconds LateTolerance{200};

} // namespace player
