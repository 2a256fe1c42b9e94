#include "player/Playback.h"

#include "player/EngineThreads.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace player {

// What the seam and its thread share, under `mutex`. The seam (its owner's thread, the engine
// thread) writes `target`, `trip` and `resting`, and takes `ready` in a swap, giving back the
// decoder it swapped out as `travelling`. The seam's thread writes `failed`, `readyAt`, and
// moves `travelling` into `ready` once it stands at the target. `life` is stopped once, by the
// seam's destructor.
struct Seam::Travel
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::stop_source life; // the seam's: its end ends the thread
    int target = 0;        // the frame aimed at
    std::stop_source trip; // the way to `target`: stopped when the aim changes or rests
    bool resting = false;  // the way to `target` is given up until the next aim
    std::unique_ptr<clip::ClipDecoder> ready;      // standing at `readyAt`
    std::unique_ptr<clip::ClipDecoder> travelling; // to go to `target`
    int readyAt = 0;
    bool failed = false; // no second decoder could be opened

    bool arrived() const { return failed || (ready && readyAt == target); }
};

// The seam's thread: opens the second decoder, then takes it wherever the seam aims it until
// the seam is gone.
void Seam::run(const std::shared_ptr<Travel>& travel, const OpenClip& open)
{
    const std::stop_token life = travel->life.get_token();
    std::unique_ptr<clip::ClipDecoder> clip;
    try {
        clip = open(life);
    } catch (...) {
        // The play goes on without a seam: its own decoder goes back.
    }
    std::unique_lock lock(travel->mutex);
    if (!clip) {
        travel->failed = true;
        return;
    }
    travel->travelling = std::move(clip);
    const auto work = [&travel] { return travel->travelling && !travel->resting; };
    // A wait that ends by the seam's end still says whether there is work: the end is looked
    // at itself.
    while (travel->wake.wait(lock, life, work) && !life.stop_requested()) {
        const int frame = travel->target;
        const std::stop_token trip = travel->trip.get_token();
        clip::ClipDecoder& travelling = *travel->travelling;
        lock.unlock();
        travelling.frame(frame, trip);
        lock.lock();
        if (trip.stop_requested())
            continue; // aimed elsewhere, or resting: it sets out again from where it is
        travel->readyAt = frame;
        travel->ready = std::move(travel->travelling);
    }
}

Seam::Seam(OpenClip open) : m_open(std::move(open)), m_travel(std::make_shared<Travel>()) {}

Seam::~Seam()
{
    std::lock_guard lock(m_travel->mutex);
    m_travel->trip.request_stop();
    m_travel->life.request_stop();
}

void Seam::aim(int frame)
{
    {
        std::lock_guard lock(m_travel->mutex);
        if (frame == m_travel->target && !m_travel->resting)
            return;
        m_travel->trip.request_stop();
        m_travel->trip = std::stop_source();
        m_travel->target = frame;
        m_travel->resting = false;
        if (m_travel->ready && m_travel->readyAt != frame)
            m_travel->travelling = std::move(m_travel->ready);
    }
    m_travel->wake.notify_all();
    if (m_open) {
        // Never waited for, as every engine thread (a read from a hung disk may hold it in the
        // kernel): it holds what it shares with the seam, and ends once the seam is gone.
        EngineThreads::start(
            [travel = m_travel, open = std::exchange(m_open, nullptr)] { run(travel, open); });
    }
}

void Seam::rest()
{
    std::lock_guard lock(m_travel->mutex);
    m_travel->trip.request_stop();
    m_travel->resting = true;
}

bool Seam::trySwap(std::unique_ptr<clip::ClipDecoder>& clip)
{
    {
        std::lock_guard lock(m_travel->mutex);
        if (m_travel->failed)
            return true;
        if (!m_travel->arrived())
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
    // How long the clip took to make the last picture.
    Clock::duration lastDecode{};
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
        // The picture need not be made at once when it is due well after the screen has
        // settled, with time for a decode twice as long as the last.
        if (index > 0) {
            const auto now = Clock::now();
            if (now + ScreenSettle + 2 * lastDecode < due && !sink.waitUntil(now + ScreenSettle))
                return;
        }
        const auto decodeStart = Clock::now();
        const QImage picture = clip->frame(frame, stop);
        if (stop.stop_requested())
            return;
        const auto decoded = Clock::now();
        lastDecode = decoded - decodeStart;
        if (index == 0)
            due = start = decoded;
        shown = due;
        sink.present(frame, picture, picture.cacheKey(), due);
    }
    // The last frame stays on screen for its whole period before the play counts as over.
    sink.finished(start + total * period);
}

} // namespace player
