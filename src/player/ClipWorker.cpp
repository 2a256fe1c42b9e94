#include "player/ClipWorker.h"

#include "player/EngineThreads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

namespace player {

// What the window's thread and the engine thread share, under `mutex`. Every request carries
// a stop token of its own: stopping it is how a request is superseded, both for the engine's
// work on it and for its answers on their way.
struct Handoff
{
    struct Request
    {
        enum Kind { Show, Play } kind = Show;
        int frame = 0;
        PlayRange range;
        std::stop_token stop;
    };
    struct Answer
    {
        enum Kind { Started, Shown, Presented, Finished } kind = Shown;
        std::stop_token request; // the request answered
        int frame = 0;
        QImage picture;
        qint64 decodedKey = 0;
    };

    // Supersedes the latest request; gives the token of the next one.
    std::stop_token supersede()
    {
        latest.request_stop();
        latest = std::stop_source();
        return latest.get_token();
    }

    // Queues an answer and wakes the worker for it, once for each batch; none once the worker
    // is gone. Called with `mutex` held.
    void answer(Answer answer)
    {
        answers.push_back(std::move(answer));
        if (worker && !std::exchange(wakePosted, true))
            QMetaObject::invokeMethod(worker, &ClipWorker::deliver, Qt::QueuedConnection);
    }

    std::mutex mutex;
    std::condition_variable_any wake;     // the engine thread: a request, room for a picture
    std::condition_variable_any answered; // the window's thread: opened, or a frame shown
    ClipWorker* worker = nullptr;         // null once the worker is gone

    // The engine thread's life: its end stops the opening and whatever it does.
    std::stop_source life;
    // The opening, decided once by the engine thread; read-only afterwards.
    bool decided = false;
    bool opened = false;
    std::exception_ptr failure; // what the engine raised while opening
    clip::ClipInfo info;
    QImage first; // until the worker takes it
    qint64 firstKey = 0;
    int inFlightLimit = ClipWorker::MaxInFlight; // fewer of large pictures

    std::stop_source latest; // the latest request's
    std::optional<Request> request;
    std::stop_token shownFor; // the request whose shown() answer is in
    std::deque<Answer> answers;
    bool wakePosted = false;
    int inFlight = 0; // played pictures handed over that the window has not let go of yet
    int mostInFlight = 0;
};

namespace {

// The engine thread's side: opens the clip, then jumps and plays as the requests say, one at
// a time, until the worker is gone.
class ClipEngine final : private PlaybackSink
{
public:
    ClipEngine(std::shared_ptr<Handoff> handoff, OpenClip open, bool transparent, QRgb fill)
        : m_handoff(std::move(handoff)), m_open(std::move(open)), m_transparent(transparent),
          m_fill(fill)
    {
    }

    void run()
    {
        Handoff& h = *m_handoff;
        const std::stop_token life = h.life.get_token();
        open(life);
        if (!m_clip)
            return;
        std::unique_lock lock(h.mutex);
        while (h.wake.wait(lock, life, [&h] { return h.request.has_value(); })) {
            const Handoff::Request request = *std::exchange(h.request, std::nullopt);
            lock.unlock();
            if (request.kind == Handoff::Request::Show)
                show(request);
            else
                play(request);
            lock.lock();
        }
    }

private:
    void open(const std::stop_token& life)
    {
        std::exception_ptr failure;
        try {
            m_clip = m_open(life);
        } catch (...) {
            failure = std::current_exception();
        }
        QImage first = m_clip ? m_clip->frame(1, life) : QImage();
        if (first.isNull()) {
            m_clip.reset();
        } else if (m_transparent) {
            // The first frame's top-left colour is the key: from here on the engine keys each
            // picture as it converts it.
            m_key = m_clip->firstCorner();
            m_clip->keyPictures(*m_key, m_fill);
            if (QImage keyed = m_clip->frame(1, life); !keyed.isNull())
                first = keyed;
        }
        Handoff& h = *m_handoff;
        std::lock_guard lock(h.mutex);
        h.decided = true;
        h.opened = m_clip != nullptr;
        h.failure = failure;
        if (m_clip) {
            h.info = m_clip->info();
            h.firstKey = first.cacheKey();
            h.inFlightLimit = ClipWorker::inFlightLimit(first.sizeInBytes());
            h.first = std::move(first);
        }
        h.answered.notify_all();
        if (h.worker)
            QMetaObject::invokeMethod(h.worker, &ClipWorker::opened, Qt::QueuedConnection);
    }

    void show(const Handoff::Request& request)
    {
        const QImage picture = m_clip->frame(request.frame, request.stop);
        std::lock_guard lock(m_handoff->mutex);
        m_handoff->shownFor = request.stop;
        m_handoff->answer(
            {Handoff::Answer::Shown, request.stop, request.frame, picture, picture.cacheKey()});
        m_handoff->answered.notify_all();
    }

    void play(const Handoff::Request& request)
    {
        // A loop that goes back to a frame past the first prepares its seam; the same loop
        // played again finds it ready.
        const PlayRange& range = request.range;
        const bool loops = range.repetitions != 1 && range.first > 1 && range.last > range.first;
        if (!loops)
            m_seam.reset();
        else if (!m_seam || m_seam->frame() != range.first)
            m_seam = std::make_unique<Seam>(keyedAsThisOne(), range.first);
        m_playing = request.stop;
        player::play(m_clip, range, *this, m_seam.get(), request.stop);
        // A seam still on its way is work nobody may want: a play of the same loop makes it
        // again.
        if (m_seam && !m_seam->ready())
            m_seam.reset();
    }

    // Opens another decoder of the clip whose pictures come out as this one's do. It reads the
    // file already open: this thread, and the seam's it starts, may open none.
    OpenClip keyedAsThisOne() const
    {
        return [open = m_clip->opener(), key = m_key, fill = m_fill](std::stop_token stop) {
            std::unique_ptr<clip::ClipDecoder> clip = open(std::move(stop));
            if (clip && key)
                clip->keyPictures(*key, fill);
            return clip;
        };
    }

    bool waitUntil(Clock::time_point due) override
    {
        std::unique_lock lock(m_handoff->mutex);
        m_handoff->wake.wait_until(lock, m_playing, due, [] { return false; });
        return !m_playing.stop_requested();
    }

    Room waitForRoom(Clock::time_point deadline) override
    {
        Handoff& h = *m_handoff;
        std::unique_lock lock(h.mutex);
        const auto room = [&h] { return h.inFlight < h.inFlightLimit; };
        if (deadline == Clock::time_point::max())
            h.wake.wait(lock, m_playing, room);
        else if (!h.wake.wait_until(lock, m_playing, deadline, room) && !m_playing.stop_requested())
            return Room::Late;
        return m_playing.stop_requested() ? Room::Stopped : Room::Free;
    }

    void present(int frame, const QImage& picture, qint64 decodedKey) override
    {
        Handoff& h = *m_handoff;
        std::lock_guard lock(h.mutex);
        h.mostInFlight = std::max(h.mostInFlight, ++h.inFlight);
        h.answer({Handoff::Answer::Presented, m_playing, frame, picture, decodedKey});
    }

    void finished() override
    {
        std::lock_guard lock(m_handoff->mutex);
        m_handoff->answer({Handoff::Answer::Finished, m_playing, 0, {}, 0});
    }

    const std::shared_ptr<Handoff> m_handoff;
    const OpenClip m_open;
    const bool m_transparent;
    const QRgb m_fill;
    std::optional<QRgb> m_key; // the first frame's top-left colour, when transparent
    std::unique_ptr<clip::ClipDecoder> m_clip;
    std::unique_ptr<Seam> m_seam;
    std::stop_token m_playing; // the play's request
};

} // namespace

ClipWorker::ClipWorker(OpenClip open, bool transparent, QRgb fill)
    : m_handoff(std::make_shared<Handoff>())
{
    m_handoff->worker = this;
    EngineThreads::start([engine = std::make_shared<ClipEngine>(
                              m_handoff, std::move(open), transparent, fill)] { engine->run(); });
}

ClipWorker::~ClipWorker()
{
    std::lock_guard lock(m_handoff->mutex);
    m_handoff->worker = nullptr;
    m_handoff->request.reset();
    m_handoff->latest.request_stop();
    m_handoff->life.request_stop();
}

bool ClipWorker::waitDecided(QDeadlineTimer deadline)
{
    std::unique_lock lock(m_handoff->mutex);
    return m_handoff->answered.wait_until(lock, deadline.deadline<Clock>(),
                                          [this] { return m_handoff->decided; });
}

bool ClipWorker::isOpen() const
{
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_handoff->mutex);
        if (m_handoff->opened)
            return true;
        failure = m_handoff->failure;
    }
    if (failure)
        std::rethrow_exception(failure);
    return false;
}

const clip::ClipInfo& ClipWorker::info() const
{
    return m_handoff->info;
}

QImage ClipWorker::takeFirstPicture()
{
    std::lock_guard lock(m_handoff->mutex);
    return std::exchange(m_handoff->first, QImage());
}

qint64 ClipWorker::firstKey() const
{
    return m_handoff->firstKey;
}

void ClipWorker::show(int frame)
{
    {
        std::lock_guard lock(m_handoff->mutex);
        m_handoff->request = {Handoff::Request::Show, frame, {}, m_handoff->supersede()};
    }
    m_handoff->wake.notify_all();
}

bool ClipWorker::waitShown(QDeadlineTimer deadline)
{
    std::unique_lock lock(m_handoff->mutex);
    return m_handoff->answered.wait_until(lock, deadline.deadline<Clock>(), [this] {
        return m_handoff->shownFor == m_handoff->latest.get_token();
    });
}

void ClipWorker::play(const PlayRange& range)
{
    {
        std::lock_guard lock(m_handoff->mutex);
        const std::stop_token stop = m_handoff->supersede();
        m_handoff->request = {Handoff::Request::Play, 0, range, stop};
        m_handoff->answer({Handoff::Answer::Started, stop, 0, {}, 0});
    }
    m_handoff->wake.notify_all();
}

void ClipWorker::stop()
{
    {
        std::lock_guard lock(m_handoff->mutex);
        m_handoff->supersede();
        m_handoff->request.reset();
    }
    m_handoff->wake.notify_all();
}

void ClipWorker::deliver()
{
    std::deque<Handoff::Answer> answers;
    {
        std::lock_guard lock(m_handoff->mutex);
        answers.swap(m_handoff->answers);
        m_handoff->wakePosted = false;
    }
    int played = 0;
    for (const Handoff::Answer& a : answers) {
        if (a.kind == Handoff::Answer::Presented)
            ++played;
        // Looked at afresh for each: a handler may have asked for something newer meanwhile.
        if (a.request.stop_requested())
            continue;
        switch (a.kind) {
        case Handoff::Answer::Started:
            emit started();
            break;
        case Handoff::Answer::Shown:
            emit shown(a.frame, a.picture, a.decodedKey);
            break;
        case Handoff::Answer::Presented:
            emit presented(a.frame, a.picture, a.decodedKey);
            break;
        case Handoff::Answer::Finished:
            emit playEnded();
            break;
        }
    }
    if (played == 0)
        return;
    // The pictures count as on their way until the window has let go of the ones they
    // replace, so that the play makes its next one only then.
    answers.clear();
    bool full = false;
    {
        std::lock_guard lock(m_handoff->mutex);
        full = m_handoff->inFlight >= m_handoff->inFlightLimit;
        m_handoff->inFlight -= played;
    }
    // Only a play that waits for room is woken: one that waits for its next frame's time
    // would wake for nothing, once a frame.
    if (full)
        m_handoff->wake.notify_all();
}

int ClipWorker::inFlightLimit(qsizetype pictureBytes)
{
    return pictureBytes * MaxInFlight <= InFlightBudget ? MaxInFlight : 1;
}

int ClipWorker::mostInFlight() const
{
    std::lock_guard lock(m_handoff->mutex);
    return m_handoff->mostInFlight;
}

} // namespace player
