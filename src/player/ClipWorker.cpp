#include "player/ClipWorker.h"

#include "player/EngineThreads.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

namespace player {

namespace {

// Requests, from the window's thread to the engine thread.
struct ShowFrame
{
    int frame = 0;
};
struct PlayFrames
{
    PlayRange range;
};
struct StopPlaying
{
};
using RequestMessage = std::variant<ShowFrame, PlayFrames, StopPlaying>;

// Answers, from the engine thread (Started: from the window's own play()) to the window's
// thread, each emitted once its due time has come.
struct Opened
{
};
struct Started
{
};
struct Shown
{
    int frame = 0;
    QImage picture; // null when the frame could not be decoded
    qint64 decodedKey = 0;
};
struct Played
{
    int frame = 0;
    QImage picture;
    qint64 decodedKey = 0;
    Clock::time_point due;
};
struct PlayEnded
{
    Clock::time_point due;
};
using AnswerMessage = std::variant<Opened, Started, Shown, Played, PlayEnded>;

// Generation 0 is the opening's; every request starts the next one.
struct Request
{
    quint64 generation = 0;
    RequestMessage message;
    std::stop_token stop; // ends the engine's work on it once a newer request supersedes it
};
struct Answer
{
    quint64 generation = 0;
    AnswerMessage message;
    bool announced = false; // the window's thread: upcoming() has handed the picture on

    bool isPicture() const { return std::holds_alternative<Played>(message); }
    Clock::time_point due() const
    {
        if (const auto* played = std::get_if<Played>(&message))
            return played->due;
        if (const auto* ended = std::get_if<PlayEnded>(&message))
            return ended->due;
        return {};
    }
    // Of a request superseded since. The opening answers no request: nothing supersedes it.
    bool olderThan(quint64 latest) const
    {
        return generation < latest && !std::holds_alternative<Opened>(message);
    }
};

// Wakes the worker's thread when the first answer waiting falls due: a timer of the kernel's
// (timerfd) that the thread's event loop watches, which fires to the microsecond where the
// loop's own timers keep whole milliseconds. Only the worker's thread sets it, so a picture made
// ahead costs no other thread's wake-up, and its thread wakes once, at the picture's time.
class DueTimer
{
public:
    explicit DueTimer(ClipWorker* worker)
        : m_fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        if (m_fd < 0) {
            // Out of descriptors: the loop's own timer, to the millisecond.
            m_fallback.setSingleShot(true);
            m_fallback.setTimerType(Qt::PreciseTimer);
            QObject::connect(&m_fallback, &QTimer::timeout, worker, &ClipWorker::deliver);
            return;
        }
        m_notifier.emplace(m_fd, QSocketNotifier::Read);
        QObject::connect(&*m_notifier, &QSocketNotifier::activated, worker, [this, worker] {
            quint64 expirations = 0;
            if (::read(m_fd, &expirations, sizeof expirations) > 0)
                worker->deliver();
        });
    }
    ~DueTimer()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DueTimer(const DueTimer&) = delete;
    DueTimer& operator=(const DueTimer&) = delete;

    // Fires at `at` (at once when that has passed), in place of any time set before.
    void set(Clock::time_point at)
    {
        if (m_fd < 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
            m_fallback.start(std::max(left, std::chrono::milliseconds(0)));
            return;
        }
        // steady_clock is CLOCK_MONOTONIC; a zero time would disarm the timer instead.
        const auto since =
            std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()),
                     std::chrono::nanoseconds(1));
        itimerspec when{};
        when.it_value.tv_sec = time_t(since.count() / 1000000000);
        when.it_value.tv_nsec = long(since.count() % 1000000000);
        timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &when, nullptr);
    }

private:
    const int m_fd;
    std::optional<QSocketNotifier> m_notifier;
    QTimer m_fallback;
};

} // namespace

// What the window's thread and the engine thread share, all of it under `mutex`.
//
// The window's thread writes `worker` (null once the worker is gone), `life` (stopped once,
// then), `generation` and `latest` (one more generation, and its stop source, for each
// request; the only writer of `generation`, it also reads it without the lock), `request`
// (set there, taken by the engine thread), `wakePosted` and `timerAt` (both reset as it takes
// `answers`; `timerAt` set as it sets its timer). It lowers `inFlight` as the window lets go of
// pictures, and drops older generations' answers.
//
// The engine thread writes the opening (`decided` down to `inFlightLimit`) once, setting
// `decided` last, read-only afterwards but for `first`, which the window's thread takes once.
// It appends to `answers` (so does the window's play(), with Started), sets `shownGeneration`
// and raises `inFlight` and `mostInFlight` as it hands over a picture.
struct Channel
{
    // Queues an answer and wakes the worker for it, once for each batch: the worker's timer,
    // set for an answer due no later, wakes it in time, and else a wake is posted, at whose
    // delivery the worker sets its timer for what is not due yet. None once the worker is gone.
    void answer(Answer answer)
    {
        const Clock::time_point due = answer.due();
        answers.push_back(std::move(answer));
        if (!worker || (timerAt && *timerAt <= due))
            return;
        if (!std::exchange(wakePosted, true))
            QMetaObject::invokeMethod(worker, &ClipWorker::deliver, Qt::QueuedConnection);
    }

    std::mutex mutex;
    std::condition_variable_any wake;     // the engine thread: a request, room for a picture
    std::condition_variable_any answered; // the window's thread: opened, or a frame shown
    ClipWorker* worker = nullptr;

    // The engine thread's life: its end stops the opening and whatever it does.
    std::stop_source life;

    bool decided = false;
    bool opened = false;
    std::exception_ptr failure; // what the engine raised while opening
    clip::ClipInfo info;
    QImage first; // until the worker takes it
    qint64 firstKey = 0;
    int inFlightLimit = ClipWorker::MaxInFlight; // fewer of large pictures

    quint64 generation = 0;
    std::stop_source latest; // the latest request's
    std::optional<Request> request;
    std::deque<Answer> answers;
    bool wakePosted = false;
    std::optional<Clock::time_point> timerAt; // when the worker's timer fires, while it is set
    quint64 shownGeneration = 0;              // whose Shown answer is in
    int inFlight = 0; // played pictures handed over that the window has not let go of yet
    int mostInFlight = 0;
};

struct ClipWorker::Waiting
{
    explicit Waiting(ClipWorker* worker) : timer(worker) {}

    std::deque<Answer> answers;
    DueTimer timer; // for the first of `answers` that is not due yet
};

namespace {

// The engine thread's side: opens the clip, then jumps and plays as the requests say, one at
// a time, until the worker is gone.
class ClipEngine final : private PlaybackSink
{
public:
    ClipEngine(std::shared_ptr<Channel> channel, OpenClip open, bool transparent, QRgb fill)
        : m_channel(std::move(channel)), m_open(std::move(open)), m_transparent(transparent),
          m_fill(fill)
    {
    }

    void run()
    {
        Channel& c = *m_channel;
        const std::stop_token life = c.life.get_token();
        open(life);
        if (!m_clip)
            return;
        std::unique_lock lock(c.mutex);
        while (c.wake.wait(lock, life, [&c] { return c.request.has_value(); })) {
            const Request request = *std::exchange(c.request, std::nullopt);
            lock.unlock();
            std::visit([this, &request](const auto& message) { serve(request, message); },
                       request.message);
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
        Channel& c = *m_channel;
        std::lock_guard lock(c.mutex);
        c.opened = m_clip != nullptr;
        c.failure = failure;
        if (m_clip) {
            c.info = m_clip->info();
            c.firstKey = first.cacheKey();
            c.inFlightLimit = ClipWorker::inFlightLimit(first.sizeInBytes());
            c.first = std::move(first);
        }
        c.decided = true;
        c.answered.notify_all();
        c.answer({0, Opened{}});
    }

    void serve(const Request& request, const ShowFrame& show)
    {
        restSeam();
        const QImage picture = m_clip->frame(show.frame, request.stop);
        std::lock_guard lock(m_channel->mutex);
        m_channel->shownGeneration = request.generation;
        m_channel->answer({request.generation, Shown{show.frame, picture, picture.cacheKey()}});
        m_channel->answered.notify_all();
    }

    void serve(const Request& request, const PlayFrames& play)
    {
        // A loop that goes back to a frame past the first has the seam prepare it; the same
        // loop played again finds it ready.
        const PlayRange& range = play.range;
        const bool loops = range.repetitions != 1 && range.first > 1 && range.last > range.first;
        if (loops) {
            if (!m_seam)
                m_seam = std::make_unique<Seam>(keyedAsThisOne());
            m_seam->aim(range.first);
        } else {
            restSeam();
        }
        m_playing = request;
        player::play(m_clip, range, *this, loops ? m_seam.get() : nullptr, request.stop);
    }

    void serve(const Request&, const StopPlaying&) { restSeam(); }

    // The seam's way to its frame is work nobody may want while no loop plays.
    void restSeam()
    {
        if (m_seam)
            m_seam->rest();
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
        std::unique_lock lock(m_channel->mutex);
        m_channel->wake.wait_until(lock, m_playing.stop, due, [] { return false; });
        return !m_playing.stop.stop_requested();
    }

    Room waitForRoom(Clock::time_point deadline) override
    {
        Channel& c = *m_channel;
        const std::stop_token& stop = m_playing.stop;
        std::unique_lock lock(c.mutex);
        const auto room = [&c] { return c.inFlight < c.inFlightLimit; };
        if (deadline == Clock::time_point::max())
            c.wake.wait(lock, stop, room);
        else if (!c.wake.wait_until(lock, stop, deadline, room) && !stop.stop_requested())
            return Room::Late;
        return stop.stop_requested() ? Room::Stopped : Room::Free;
    }

    void present(int frame, const QImage& picture, qint64 decodedKey,
                 Clock::time_point due) override
    {
        Channel& c = *m_channel;
        std::lock_guard lock(c.mutex);
        c.mostInFlight = std::max(c.mostInFlight, ++c.inFlight);
        c.answer({m_playing.generation, Played{frame, picture, decodedKey, due}});
    }

    void finished(Clock::time_point due) override
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->answer({m_playing.generation, PlayEnded{due}});
    }

    const std::shared_ptr<Channel> m_channel;
    const OpenClip m_open;
    const bool m_transparent;
    const QRgb m_fill;
    std::optional<QRgb> m_key; // the first frame's top-left colour, when transparent
    std::unique_ptr<clip::ClipDecoder> m_clip;
    std::unique_ptr<Seam> m_seam; // made for the first loop, serves every later one
    Request m_playing;            // the play's request
};

} // namespace

ClipWorker::ClipWorker(OpenClip open, bool transparent, QRgb fill)
    : m_channel(std::make_shared<Channel>()), m_waiting(std::make_unique<Waiting>(this))
{
    m_channel->worker = this;
    // Never waited for: a read from a hung disk may hold the thread in the kernel. It holds
    // the channel with the worker, and ends once the worker is gone and its work stopped.
    EngineThreads::start([engine = std::make_shared<ClipEngine>(
                              m_channel, std::move(open), transparent, fill)] { engine->run(); });
}

ClipWorker::~ClipWorker()
{
    std::lock_guard lock(m_channel->mutex);
    m_channel->worker = nullptr;
    m_channel->request.reset();
    m_channel->latest.request_stop();
    m_channel->life.request_stop();
}

bool ClipWorker::waitDecided(QDeadlineTimer deadline)
{
    std::unique_lock lock(m_channel->mutex);
    return m_channel->answered.wait_until(lock, deadline.deadline<Clock>(),
                                          [this] { return m_channel->decided; });
}

bool ClipWorker::isOpen() const
{
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->opened)
            return true;
        failure = m_channel->failure;
    }
    if (failure)
        std::rethrow_exception(failure);
    return false;
}

const clip::ClipInfo& ClipWorker::info() const
{
    return m_channel->info;
}

QImage ClipWorker::takeFirstPicture()
{
    std::lock_guard lock(m_channel->mutex);
    return std::exchange(m_channel->first, QImage());
}

qint64 ClipWorker::firstKey() const
{
    return m_channel->firstKey;
}

std::stop_token ClipWorker::supersede()
{
    Channel& c = *m_channel;
    const auto older = [latest = ++c.generation](const Answer& a) { return a.olderThan(latest); };
    int pictures = 0;
    for (std::deque<Answer>* answers : {&c.answers, &m_waiting->answers}) {
        pictures += int(std::count_if(answers->begin(), answers->end(),
                                      [&](const Answer& a) { return older(a) && a.isPicture(); }));
        std::erase_if(*answers, older);
    }
    c.inFlight -= pictures;
    c.latest.request_stop();
    c.latest = std::stop_source();
    return c.latest.get_token();
}

void ClipWorker::show(int frame)
{
    {
        std::lock_guard lock(m_channel->mutex);
        const std::stop_token stop = supersede();
        m_channel->request = Request{m_channel->generation, ShowFrame{frame}, stop};
    }
    m_channel->wake.notify_all();
}

bool ClipWorker::waitShown(QDeadlineTimer deadline)
{
    std::unique_lock lock(m_channel->mutex);
    return m_channel->answered.wait_until(lock, deadline.deadline<Clock>(), [this] {
        return m_channel->shownGeneration == m_channel->generation;
    });
}

void ClipWorker::play(const PlayRange& range)
{
    {
        std::lock_guard lock(m_channel->mutex);
        const std::stop_token stop = supersede();
        m_channel->request = Request{m_channel->generation, PlayFrames{range}, stop};
        m_channel->answer({m_channel->generation, Started{}});
    }
    m_channel->wake.notify_all();
}

void ClipWorker::stop()
{
    {
        std::lock_guard lock(m_channel->mutex);
        const std::stop_token stop = supersede();
        m_channel->request = Request{m_channel->generation, StopPlaying{}, stop};
    }
    m_channel->wake.notify_all();
}

void ClipWorker::deliver()
{
    {
        std::lock_guard lock(m_channel->mutex);
        std::move(m_channel->answers.begin(), m_channel->answers.end(),
                  std::back_inserter(m_waiting->answers));
        m_channel->answers.clear();
        m_channel->wakePosted = false;
        m_channel->timerAt.reset();
    }
    std::deque<Answer>& waiting = m_waiting->answers;
    int played = 0;
    // Taken one at a time and looked at afresh: a handler may have asked for something newer
    // meanwhile. The generation is written on this thread alone.
    while (!waiting.empty()) {
        if (waiting.front().olderThan(m_channel->generation)) {
            played += waiting.front().isPicture();
            waiting.pop_front();
            continue;
        }
        const Clock::time_point due = waiting.front().due();
        if (due > Clock::now()) {
            {
                std::lock_guard lock(m_channel->mutex);
                m_channel->timerAt = due;
            }
            m_waiting->timer.set(due);
            // Meanwhile the window may make the picture ready to show.
            const auto* next = std::get_if<Played>(&waiting.front().message);
            if (next && !std::exchange(waiting.front().announced, true))
                emit upcoming(next->picture, next->decodedKey);
            break;
        }
        const Answer answer = std::move(waiting.front());
        waiting.pop_front();
        std::visit(
            [this, &played](const auto& message) {
                using Message = std::decay_t<decltype(message)>;
                if constexpr (std::is_same_v<Message, Opened>) {
                    emit opened();
                } else if constexpr (std::is_same_v<Message, Started>) {
                    emit started();
                } else if constexpr (std::is_same_v<Message, Shown>) {
                    emit shown(message.frame, message.picture, message.decodedKey);
                } else if constexpr (std::is_same_v<Message, Played>) {
                    ++played;
                    emit presented(message.frame, message.picture, message.decodedKey);
                } else {
                    emit playEnded();
                }
            },
            answer.message);
    }
    // The pictures count as on their way until the window has let go of the ones they
    // replace, so that the play makes its next one only then.
    letGo(played);
}

void ClipWorker::letGo(int pictures)
{
    if (pictures == 0)
        return;
    bool full = false;
    {
        std::lock_guard lock(m_channel->mutex);
        full = m_channel->inFlight >= m_channel->inFlightLimit;
        m_channel->inFlight -= pictures;
    }
    // Only a play that waits for room is woken: one that waits for its seam would wake for
    // nothing, once a frame.
    if (full)
        m_channel->wake.notify_all();
}

int ClipWorker::inFlightLimit(qsizetype pictureBytes)
{
    return pictureBytes * MaxInFlight <= InFlightBudget ? MaxInFlight : 1;
}

int ClipWorker::mostInFlight() const
{
    std::lock_guard lock(m_channel->mutex);
    return m_channel->mostInFlight;
}

} // namespace player
