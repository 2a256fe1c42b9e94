#pragma once

#include "player/ClipDecoder.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace player {

// What one play covers: frames first..last, `repetitions` times (0 or less: until stopped),
// one frame every periodUs microseconds.
struct PlayRange
{
    int first = 1;
    int last = 1;
    int repetitions = 0;
    qint64 periodUs = 0;
};

// Plays a range of a clip on a thread of its own. Each frame is fetched and handed to
// `present` on that thread at its due time; frame k of the play is due k periods after the
// start, so a late frame never delays the ones after it. `finished` runs on the thread once a
// limited play has shown its last frame. Stopping wakes the thread at once and joins it.
class Playback
{
public:
    using Present = std::function<void(int frame, const QImage& picture)>;
    using Finished = std::function<void()>;

    Playback(ClipDecoder& clip, PlayRange range, Present present, Finished finished);
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Ends the play (if it still runs) and waits for the thread. Never calls back afterwards.
    void stop();

private:
    void run();
    bool waitUntil(std::chrono::steady_clock::time_point due);

    ClipDecoder& m_clip;
    const PlayRange m_range;
    const Present m_present;
    const Finished m_finished;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace player
