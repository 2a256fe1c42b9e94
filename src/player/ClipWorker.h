#pragma once

#include "clip/ClipDecoder.h"
#include "player/Playback.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QObject>

#include <memory>

namespace player {

struct Channel;

// The window's side of one open clip: asks the engine thread, which opens, jumps and plays,
// and hands its answers on as signals. Requests return at once. Each one starts a generation
// and supersedes the one before: that one's stop is requested, which ends the engine's work
// on it (a long jump, a play), and every answer of an older generation is dropped, so no
// answer to a superseded request is ever emitted. A play's pictures are made ahead and wait
// here for their due time: a timer of the worker's thread wakes it then, to the microsecond,
// and it emits presented() at once.
//
// Pictures of the stream's size alive at once, three at most: the one on screen and at most
// MaxInFlight more (one only when they are large). A played picture counts as in flight from
// when it is handed over until the window has let go of the one it replaces: on its way, or
// waiting for its time. The play makes the next one only while fewer are in flight, so the
// one being made is among them too. The play skips frames rather than hold more. The engine
// thread is never waited for: destroying the worker stops its work and lets the thread end
// on its own.
class ClipWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxInFlight = 2;
    // What the played pictures on their way may take together, unless one alone is larger.
    static constexpr qsizetype InFlightBudget = 16 * 1024 * 1024;
    // How many played pictures of `pictureBytes` each may be on their way at once.
    static int inFlightLimit(qsizetype pictureBytes);

    // Starts the engine thread, which opens the clip with `open` (there, and again for a
    // loop's seam) and decodes its first frame; opened() follows once that is decided.
    // Pictures are keyed as they are converted when `transparent` (the first frame's top-left
    // colour becomes `fill`).
    ClipWorker(OpenClip open, bool transparent, QRgb fill);
    ~ClipWorker() override;
    ClipWorker(const ClipWorker&) = delete;
    ClipWorker& operator=(const ClipWorker&) = delete;

    // Waits until the opening is decided or the deadline passes; true once it is decided.
    bool waitDecided(QDeadlineTimer deadline);
    // Once decided: whether the clip opened (an engine that could not be loaded raises its
    // error here), what its header says, and its first picture as shown: handed over once,
    // a null picture afterwards, so that the worker holds no picture of its own.
    bool isOpen() const;
    const clip::ClipInfo& info() const;
    QImage takeFirstPicture();
    qint64 firstKey() const;

    // Decodes frame n; shown() answers, at the next deliver().
    void show(int frame);
    // Waits until the frame asked for last is decoded or the deadline passes; true when its
    // answer is in. Delivers nothing itself.
    bool waitShown(QDeadlineTimer deadline);
    // Plays the range; started() follows at the next deliver().
    void play(const PlayRange& range);
    void stop();

    // Emits what has arrived and is due, in order, and sets the timer for what is not due yet;
    // the engine thread wakes the object's thread once for each batch, and a caller that has
    // waited may deliver at once.
    void deliver();

signals:
    void opened();
    void started();
    // The answer to show(); a null picture when the frame could not be decoded.
    void shown(int frame, const QImage& picture, qint64 decodedKey);
    // A frame of a play, due now. `decodedKey` is the decoder's picture's cacheKey(): equal
    // keys are equal pictures.
    void presented(int frame, const QImage& picture, qint64 decodedKey);
    // The play's next picture, once, as the worker starts to wait for its time: presented()
    // hands it over when that comes, unless a newer request supersedes it first.
    void upcoming(const QImage& picture, qint64 decodedKey);
    // A limited play has ended by itself.
    void playEnded();

private:
    // What the tests read of the worker's bookkeeping, which the window never asks for.
    friend struct ClipWorkerProbe;
    // The most played pictures ever on their way to the window at once.
    int mostInFlight() const;

    struct Waiting;

    // Starts the next generation for a request, dropping the answers of older ones.
    std::stop_token supersede();
    // The window has let go of `pictures` played pictures: room for as many more.
    void letGo(int pictures);

    const std::shared_ptr<Channel> m_channel;
    // The window's thread's alone: answers taken from the channel, in order.
    const std::unique_ptr<Waiting> m_waiting;
};

} // namespace player
