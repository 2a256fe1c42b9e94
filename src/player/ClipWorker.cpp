#include "player/ClipWorker.h"

#include <algorithm>

namespace player {

ClipWorker::ClipWorker(OpenClip open, bool transparent, QRgb fill)
    : m_transparent(transparent), m_fill(fill),
      m_thread([this, open = std::move(open)] { run(open); })
{
}

ClipWorker::~ClipWorker()
{
    retire();
    m_thread.join();
}

void ClipWorker::run(const OpenClip& open)
{
    std::exception_ptr failure;
    try {
        m_clip = open();
    } catch (...) {
        failure = std::current_exception();
    }
    QImage first = m_clip ? m_clip->frame(1) : QImage();
    if (first.isNull()) {
        m_clip.reset();
    } else {
        m_info = m_clip->info();
        if (m_transparent) {
            // The first frame's top-left colour is the key: from here on the engine keys each
            // picture as it converts it.
            m_key = first.pixel(0, 0);
            m_clip->keyPictures(*m_key, m_fill);
            if (QImage keyed = m_clip->frame(1); !keyed.isNull())
                first = keyed;
        }
        m_first = first;
        m_firstKey = first.cacheKey();
    }
    std::unique_lock lock(m_mutex);
    m_decided = true;
    m_opened = m_clip != nullptr;
    m_failure = failure;
    m_answered.notify_all();
    QMetaObject::invokeMethod(this, &ClipWorker::opened, Qt::QueuedConnection);

    while (m_clip) {
        m_wake.wait(lock, [this] { return m_quit || m_request; });
        if (m_quit)
            break;
        const Request request = *std::exchange(m_request, std::nullopt);
        lock.unlock();
        if (request.kind == Request::Show) {
            const QImage picture = m_clip->frame(request.frame);
            Answer shown{Answer::Shown, request.serial, request.frame, picture,
                         picture.cacheKey()};
            lock.lock();
            m_shownSerial = request.serial;
            answer(std::move(shown), lock);
            m_answered.notify_all();
            continue;
        }
        // A loop that goes back to a frame past the first prepares its seam; the same loop
        // played again finds it ready.
        const PlayRange& range = request.range;
        const bool loops = range.repetitions != 1 && range.first > 1 && range.last > range.first;
        if (!loops)
            m_seam.reset();
        else if (!m_seam || m_seam->frame() != range.first)
            m_seam = std::make_unique<Seam>(keyedAsThisOne(open), range.first);
        m_playSerial = request.serial;
        player::play(m_clip, range, *this, m_seam.get());
        lock.lock();
    }
    lock.unlock();
    m_seam.reset();
    m_clip.reset();
    QMetaObject::invokeMethod(this, &ClipWorker::retired, Qt::QueuedConnection);
}

bool ClipWorker::waitDecided(QDeadlineTimer deadline)
{
    std::unique_lock lock(m_mutex);
    return m_answered.wait_for(
        lock, std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())),
        [this] { return m_decided; });
}

bool ClipWorker::isOpen() const
{
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_mutex);
        if (m_opened)
            return true;
        failure = m_failure;
    }
    if (failure)
        std::rethrow_exception(failure);
    return false;
}

void ClipWorker::post(Request request)
{
    {
        std::lock_guard lock(m_mutex);
        request.serial = ++m_serial;
        m_request = request;
    }
    m_wake.notify_all();
}

void ClipWorker::show(int frame)
{
    post({Request::Show, frame, {}, 0});
}

bool ClipWorker::waitShown(QDeadlineTimer deadline)
{
    std::unique_lock lock(m_mutex);
    return m_answered.wait_for(
        lock, std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())),
        [this] { return m_shownSerial == m_serial; });
}

void ClipWorker::play(const PlayRange& range)
{
    post({Request::Play, 0, range, 0});
}

void ClipWorker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_serial;
        m_request.reset();
    }
    m_wake.notify_all();
}

void ClipWorker::retire()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
}

// Called with m_mutex held.
void ClipWorker::answer(Answer answer, std::unique_lock<std::mutex>&)
{
    m_answers.push_back(std::move(answer));
    if (!std::exchange(m_wakePosted, true))
        QMetaObject::invokeMethod(this, &ClipWorker::deliver, Qt::QueuedConnection);
}

void ClipWorker::deliver()
{
    std::deque<Answer> answers;
    bool full = false;
    {
        std::lock_guard lock(m_mutex);
        answers.swap(m_answers);
        full = m_inFlight >= MaxInFlight;
        m_inFlight = 0;
        m_wakePosted = false;
    }
    // Only a play that waits for room is woken: one that waits for its next frame's time
    // would wake for nothing, once a frame.
    if (full)
        m_wake.notify_all();
    for (const Answer& a : answers) {
        // Read afresh for each: a handler may have asked for something newer meanwhile.
        quint64 latest = 0;
        {
            std::lock_guard lock(m_mutex);
            latest = m_serial;
        }
        if (a.serial != latest)
            continue;
        switch (a.kind) {
        case Answer::Shown:
            emit shown(a.frame, a.picture, a.decodedKey);
            break;
        case Answer::Presented:
            emit presented(a.frame, a.picture, a.decodedKey);
            break;
        case Answer::Finished:
            emit playEnded();
            break;
        }
    }
}

int ClipWorker::mostInFlight() const
{
    std::lock_guard lock(m_mutex);
    return m_mostInFlight;
}

// ---- The play's side, on the engine thread ----------------------------------------------

bool ClipWorker::stopping() const
{
    return m_quit || m_serial != m_playSerial;
}

bool ClipWorker::waitUntil(Clock::time_point due)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_until(lock, due, [this] { return stopping(); });
}

// Opens another decoder of the clip whose pictures come out as this one's do.
OpenClip ClipWorker::keyedAsThisOne(const OpenClip& open) const
{
    return [open, key = m_key, fill = m_fill]() {
        std::unique_ptr<clip::ClipDecoder> clip = open();
        if (clip && key)
            clip->keyPictures(*key, fill);
        return clip;
    };
}

PlaybackSink::Handed ClipWorker::present(int frame, const QImage& picture, qint64 decodedKey,
                                         Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    const auto room = [this] { return stopping() || m_inFlight < MaxInFlight; };
    if (deadline == Clock::time_point::max())
        m_wake.wait(lock, room);
    else if (!m_wake.wait_until(lock, deadline, room))
        return Handed::Skipped;
    if (stopping())
        return Handed::Stopped;
    m_mostInFlight = std::max(m_mostInFlight, ++m_inFlight);
    answer({Answer::Presented, m_playSerial, frame, picture, decodedKey}, lock);
    return Handed::Shown;
}

void ClipWorker::finished()
{
    std::unique_lock lock(m_mutex);
    answer({Answer::Finished, m_playSerial, 0, {}, 0}, lock);
}

} // namespace player
