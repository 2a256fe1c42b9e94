#include "player/Playback.h"

#include "player/EngineThreads.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace player {

// What the seam's thread works on, under `mutex`.
struct Seam::Travel
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::stop_source stop;
    std::unique_ptr<clip::ClipDecoder> ready;      // standing at the frame
    std::unique_ptr<clip::ClipDecoder> travelling; // on its way there
    bool failed = false;
};

Seam::Seam(OpenClip open, int frame) : m_frame(frame), m_travel(std::make_shared<Travel>())
{
    EngineThreads::start([travel = m_travel, open = std::move(open), frame] {
        const std::stop_token stop = travel->stop.get_token();
        std::unique_ptr<clip::ClipDecoder> clip;
        try {
            clip = open(stop);
        } catch (...) {
            // The play goes on without a seam: its own decoder goes back.
        }
        std::unique_lock lock(travel->mutex);
        if (!clip) {
            travel->failed = true;
            return;
        }
        travel->travelling = std::move(clip);
        while (!stop.stop_requested()) {
            if (travel->travelling) {
                clip::ClipDecoder& travelling = *travel->travelling;
                lock.unlock();
                travelling.frame(frame, stop);
                lock.lock();
                if (stop.stop_requested())
                    break;
                travel->ready = std::move(travel->travelling);
                continue;
            }
            travel->wake.wait(lock, stop, [&travel] { return travel->travelling != nullptr; });
        }
    });
}

Seam::~Seam()
{
    m_travel->stop.request_stop();
}

bool Seam::ready() const
{
    std::lock_guard lock(m_travel->mutex);
    return m_travel->failed || m_travel->ready;
}

bool Seam::trySwap(std::unique_ptr<clip::ClipDecoder>& clip)
{
    {
        std::lock_guard lock(m_travel->mutex);
        if (m_travel->failed)
            return true;
        if (!m_travel->ready)
            return false;
        std::swap(clip, m_travel->ready);
        m_travel->travelling = std::move(m_travel->ready);
    }
    m_travel->wake.notify_all();
    return true;
}

void play(std::unique_ptr<clip::ClipDecoder>& clip, const PlayRange& range, PlaybackSink& sink,
          Seam* seam, std::stop_token stop)
{
    const auto period = std::chrono::microseconds(std::max<qint64>(range.periodUs, 1));
    const qint64 length = qint64(range.last) - range.first + 1;
    if (length <= 0)
        return; // an empty range plays nothing (the player refuses one before it starts)
    const qint64 total = range.repetitions <= 0 ? std::numeric_limits<qint64>::max() / 2
                                                : qint64(range.repetitions) * length;
    const auto refresh = std::chrono::microseconds(std::max<qint64>(range.refreshUs, 0));
    Clock::time_point start; // when the first picture is ready: a long first jump delays
                             // the play, it does not make its first frames late
    Clock::time_point shown; // when the last picture went to the screen
    qint64 pass = 0;
    for (qint64 index = 0; index < total; ++index) {
        if (index > 0) {
            const auto now = Clock::now();
            if (now - (start + index * period) > LateTolerance)
                index = std::min<qint64>((now - start) / period, total - 1);
            // The screen's next refresh shows the last frame due by then.
            if (period < refresh)
                index = std::clamp<qint64>((shown + refresh - start) / period, index, total - 1);
        }
        if (seam && index / length > pass) {
            pass = index / length;
            // Back at the first frame: the seam's decoder stands there (a wait only when it
            // is still on its way).
            while (!seam->trySwap(clip)) {
                if (!sink.waitUntil(Clock::now() + std::chrono::milliseconds(1)))
                    return;
            }
        }
        const int frame = int(range.first + index % length);
        const bool last = index == total - 1;
        Clock::time_point due =
            index == 0 ? Clock::time_point()
                       : std::max<Clock::time_point>(start + index * period, shown + refresh);
        // Room first: a picture made while the screen has none would only add to the pictures
        // held at once.
        const Clock::time_point roomBy =
            index == 0 || last ? Clock::time_point::max() : due + LateTolerance;
        const PlaybackSink::Room room = sink.waitForRoom(roomBy);
        if (room == PlaybackSink::Room::Stopped)
            return;
        if (room == PlaybackSink::Room::Late)
            continue;
        const QImage picture = clip->frame(frame, stop);
        if (stop.stop_requested())
            return;
        if (index == 0)
            due = start = Clock::now();
        if (!sink.waitUntil(due))
            return;
        shown = due;
        sink.present(frame, picture, picture.cacheKey());
    }
    // The last frame stays on screen for its whole period before the play counts as over.
    if (sink.waitUntil(start + total * period))
        sink.finished();
}

} // namespace player
