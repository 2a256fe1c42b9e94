#include "player/Playback.h"

#include <algorithm>
#include <limits>

namespace player {

Seam::Seam(OpenClip open, int frame)
    : m_frame(frame), m_thread([this, open = std::move(open)] { run(open); })
{
}

Seam::~Seam()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Seam::run(const OpenClip& open)
{
    std::unique_ptr<clip::ClipDecoder> clip;
    try {
        clip = open();
    } catch (...) {
        // The play goes on without a seam: its own decoder goes back.
    }
    std::unique_lock lock(m_mutex);
    if (!clip) {
        m_failed = true;
        return;
    }
    m_travelling = std::move(clip);
    while (!m_quit) {
        if (m_travelling) {
            clip::ClipDecoder& travelling = *m_travelling;
            lock.unlock();
            travelling.frame(m_frame);
            lock.lock();
            m_ready = std::move(m_travelling);
            continue;
        }
        m_wake.wait(lock, [this] { return m_quit || m_travelling; });
    }
}

bool Seam::trySwap(std::unique_ptr<clip::ClipDecoder>& clip)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return true;
        if (!m_ready)
            return false;
        std::swap(clip, m_ready);
        m_travelling = std::move(m_ready);
    }
    m_wake.notify_all();
    return true;
}

void play(std::unique_ptr<clip::ClipDecoder>& clip, const PlayRange& range, PlaybackSink& sink,
          Seam* seam)
{
    const auto period = std::chrono::microseconds(std::max<qint64>(range.periodUs, 1));
    const qint64 length = qint64(range.last) - range.first + 1;
    if (length <= 0)
        return; // an empty range plays nothing (the player refuses one before it starts)
    const qint64 total = range.repetitions <= 0 ? std::numeric_limits<qint64>::max() / 2
                                                : qint64(range.repetitions) * length;
    Clock::time_point start; // when the first picture is ready: a long first jump delays
                             // the play, it does not make its first frames late
    qint64 pass = 0;
    for (qint64 index = 0; index < total; ++index) {
        if (index > 0) {
            const auto now = Clock::now();
            if (now - (start + index * period) > LateTolerance)
                index = std::min<qint64>((now - start) / period, total - 1);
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
        const QImage picture = clip->frame(frame);
        if (index == 0)
            start = Clock::now();
        const Clock::time_point due = start + index * period;
        if (!sink.waitUntil(due))
            return;
        const bool last = index == total - 1;
        const Clock::time_point deadline = last ? Clock::time_point::max() : due + LateTolerance;
        if (sink.present(frame, picture, picture.cacheKey(), deadline) ==
            PlaybackSink::Handed::Stopped)
            return;
    }
    // The last frame stays on screen for its whole period before the play counts as over.
    if (sink.waitUntil(start + total * period))
        sink.finished();
}

} // namespace player
