#pragma once

#include "clip/ClipDecoder.h"
#include "player/Playback.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace player {

// One open clip and the thread that decodes it: the hand-off between the window's thread,
// which only asks and paints, and the engine's, which opens, jumps and plays. Requests return
// at once and a newer one supersedes any not yet answered (the latest frame asked for wins, a
// stop ends a play at once); answers arrive as signals on the object's own thread, never one
// that a later request superseded. At most MaxInFlight played pictures are on their way to
// the window: the play skips frames rather than queue more.
class ClipWorker : public QObject, private PlaybackSink
{
    Q_OBJECT

public:
    static constexpr int MaxInFlight = 2;

    // Starts the engine thread, which opens the clip with `open` (there, and again for a
    // loop's seam) and decodes its first frame; opened() follows once that is decided.
    // Pictures are keyed as they are converted when `transparent` (the first frame's top-left
    // colour becomes `fill`).
    ClipWorker(OpenClip open, bool transparent, QRgb fill);
    ~ClipWorker() override; // waits for a decode in progress
    ClipWorker(const ClipWorker&) = delete;
    ClipWorker& operator=(const ClipWorker&) = delete;

    // Waits until the opening is decided or the deadline passes; true once it is decided.
    bool waitDecided(QDeadlineTimer deadline);
    // Once decided: whether the clip opened (an engine that could not be loaded raises its
    // error here), what its header says, and its first picture as shown.
    bool isOpen() const;
    const clip::ClipInfo& info() const { return m_info; }
    QImage firstPicture() const { return m_first; }
    qint64 firstKey() const { return m_firstKey; }

    // Decodes frame n; shown() answers, at the next deliver().
    void show(int frame);
    // Waits until the frame asked for last is decoded or the deadline passes; true when its
    // answer is in. Delivers nothing itself.
    bool waitShown(QDeadlineTimer deadline);
    void play(const PlayRange& range);
    void stop();
    // Lets the thread end after what it is doing; retired() follows.
    void retire();

    // Emits what has arrived, in order; the engine thread wakes the object's thread once for
    // each batch, and a caller that has waited may deliver at once.
    void deliver();

    // The most played pictures ever on their way to the window at once.
    int mostInFlight() const;

signals:
    void opened();
    // The answer to show(); a null picture when the frame could not be decoded.
    void shown(int frame, const QImage& picture, qint64 decodedKey);
    // A frame of a play, due now. `decodedKey` is the decoder's picture's cacheKey(): equal
    // keys are equal pictures.
    void presented(int frame, const QImage& picture, qint64 decodedKey);
    // A limited play has ended by itself.
    void playEnded();
    void retired();

private:
    struct Request
    {
        enum Kind { Show, Play } kind = Show;
        int frame = 0;
        PlayRange range;
        quint64 serial = 0;
    };
    struct Answer
    {
        enum Kind { Shown, Presented, Finished } kind = Shown;
        quint64 serial = 0;
        int frame = 0;
        QImage picture;
        qint64 decodedKey = 0;
    };

    void run(const OpenClip& open);
    void post(Request request);
    void answer(Answer answer, std::unique_lock<std::mutex>& lock);
    bool stopping() const;
    OpenClip keyedAsThisOne(const OpenClip& open) const;

    // PlaybackSink, on the engine thread.
    bool waitUntil(Clock::time_point due) override;
    Handed present(int frame, const QImage& picture, qint64 decodedKey,
                   Clock::time_point deadline) override;
    void finished() override;

    // Set by the engine thread before opened(), read-only afterwards.
    clip::ClipInfo m_info;
    QImage m_first;
    qint64 m_firstKey = 0;

    // The engine thread's own.
    const bool m_transparent;
    const QRgb m_fill;
    std::optional<QRgb> m_key; // the first frame's top-left colour, when transparent
    std::unique_ptr<clip::ClipDecoder> m_clip;
    std::unique_ptr<Seam> m_seam;
    quint64 m_playSerial = 0;

    // Shared, under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // the engine thread: a request, a stop, room
    std::condition_variable m_answered; // the object's thread: opened, or a frame shown
    bool m_decided = false;
    bool m_opened = false;
    std::exception_ptr m_failure; // what the engine raised while opening
    bool m_quit = false;
    quint64 m_serial = 0; // the latest request; answers to older ones are dropped
    std::optional<Request> m_request;
    quint64 m_shownSerial = 0; // the request the last shown() answers
    std::deque<Answer> m_answers;
    int m_inFlight = 0;
    bool m_wakePosted = false;
    int m_mostInFlight = 0;

    std::thread m_thread;
};

} // namespace player
