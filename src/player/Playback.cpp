#include "player/Playback.h"

namespace player {

Playback::Playback(ClipDecoder& clip, PlayRange range, Present present, Finished finished)
    : m_clip(clip), m_range(range), m_present(std::move(present)),
      m_finished(std::move(finished)), m_thread([this] { run(); })
{
}

Playback::~Playback()
{
    stop();
}

void Playback::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Sleeps until `due`; false when the play was stopped meanwhile.
bool Playback::waitUntil(std::chrono::steady_clock::time_point due)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_until(lock, due, [this] { return m_stopping; });
}

void Playback::run()
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(std::max<qint64>(m_range.periodUs, 1));
    const bool endless = m_range.repetitions <= 0;
    const auto start = Clock::now();
    qint64 shown = 0;

    for (int pass = 0; endless || pass < m_range.repetitions; ++pass) {
        for (int frame = m_range.first; frame <= m_range.last; ++frame) {
            // Decode ahead of the due time, then wait for it.
            const QImage picture = m_clip.frame(frame);
            if (!waitUntil(start + shown * period))
                return;
            m_present(frame, picture);
            ++shown;
        }
    }
    // The last frame stays on screen for its whole period before the play counts as over.
    if (waitUntil(start + shown * period))
        m_finished();
}

} // namespace player
