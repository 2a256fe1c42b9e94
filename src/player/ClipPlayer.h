#pragma once

#include "clip/ClipDecoder.h"
#include "player/ClipFactory.h"
#include "player/ClipWorker.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

namespace player {

// The clip player apart from the screen: the source (a file or a system clip), the range and
// repetitions of a play, transparency, and what the player does, as one state. It opens its
// clips through the factory it is made with, hands the decoding to the engine's thread
// (ClipWorker) and publishes what is to be shown; a view (TAnimate) puts that on screen. Each
// setter does nothing when the value is unchanged. A source that cannot be opened raises
// "Cannot open AVI".
class ClipPlayer : public QObject
{
    Q_OBJECT

public:
    // What the player does, one of these; those with a clip hold its worker.
    struct Closed // no clip open
    {
    };
    // A new source just opened, untouched since: frame 1 on screen, the whole clip the range.
    // The Reset that follows finds the clip as it would leave it.
    struct Opened
    {
        std::unique_ptr<ClipWorker> worker;
    };
    struct Jumping // a frame asked for is on its way to the screen
    {
        std::unique_ptr<ClipWorker> worker;
        int frame;
    };
    struct Still // a frame asked for is on screen
    {
        std::unique_ptr<ClipWorker> worker;
        int frame;
    };
    struct Playing
    {
        std::unique_ptr<ClipWorker> worker;
    };
    struct Played // a play has ended; what it left stays on screen, no frame asked for since
    {
        std::unique_ptr<ClipWorker> worker;
    };
    using State = std::variant<Closed, Opened, Jumping, Still, Playing, Played>;

    // What the player asks of the view that shows it, when it needs to know: the colour a
    // transparent clip's background takes (as the clip opens), and how often the view's screen
    // shows a new picture (Hz, 0 when unknown), which a play makes no more pictures than.
    struct Screen
    {
        std::function<QRgb()> background;
        std::function<qreal()> refreshRate;
    };

    // A frame or an opening still on its way after this shows the wait cursor.
    static constexpr std::chrono::milliseconds WaitCursorAfter{300};

    explicit ClipPlayer(ClipFactory clips, Screen screen = {}, QObject* parent = nullptr);
    ~ClipPlayer() override;

    bool Active() const { return std::holds_alternative<Playing>(m_state); }
    void SetActive(bool active);

    QString FileName() const { return m_fileName; }
    void SetFileName(const QString& name);

    int CommonAVI() const { return m_commonAVI; }
    void SetCommonAVI(int clip);

    int Repetitions() const { return m_repetitions; }
    void SetRepetitions(int repetitions);

    int StartFrame() const { return m_startFrame; }
    void SetStartFrame(int frame);

    int StopFrame() const { return m_stopFrame; }
    void SetStopFrame(int frame);

    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);

    // Of the open clip; 0 when none is open.
    int FrameCount() const { return info().frameCount; }
    int FrameWidth() const { return info().width; }
    int FrameHeight() const { return info().height; }

    // Closes the clip, opens the current source again and shows its first frame; a new source
    // just opened and untouched since stands so already, and is not opened a second time.
    void Reset();

    bool IsOpen() const { return worker() != nullptr; }
    const State& state() const { return m_state; }

    // Starts making the first clip quick to open, in the background; returns at once.
    void preload();

signals:
    // The state has changed: each change, once.
    void stateChanged();
    // A clip has opened with frames of this size.
    void clipOpened(QSize frameSize);
    // The picture to show (a clip's first frame, a frame asked for), at the view's next paint.
    // `decodedKey` is the decoder's picture's cacheKey(): equal keys are equal pictures.
    void pictureShown(const QImage& picture, qint64 decodedKey);
    // A frame of a play, due now: to be on screen before the view returns.
    void picturePlayed(const QImage& picture, qint64 decodedKey);
    // The play's next picture, before its time, that the view may make ready so that at its
    // time it only has to show it; picturePlayed() follows, unless the play stops or moves on.
    void pictureUpcoming(const QImage& picture, qint64 decodedKey);
    void started();
    void stopped();
    // Frame `frame` of a play is on screen (after picturePlayed).
    void framePresented(int frame);

private:
    void enterState(State next);
    ClipWorker* worker() const;
    std::unique_ptr<ClipWorker> takeWorker();
    const clip::ClipInfo& info() const;
    bool hasSource() const;
    enum class Opening { NewSource, Again };
    void open(Opening opening);
    void reopen(Opening opening);
    void close();
    void ensureOpen();
    void play();
    void haltAndShowStart();
    void changePlaySetting(int& setting, int value);
    void showFrame(int frame);
    void frameShown(const QImage& picture, qint64 decodedKey);
    void framePlayed(int frame, const QImage& picture, qint64 decodedKey);
    void playEnded();
    void leaveOpened();
    int stillFrame() const;

    const ClipFactory m_clips;
    const Screen m_screen;
    QString m_fileName;
    int m_commonAVI = 0;
    int m_repetitions = 0;
    int m_startFrame = 1;
    int m_stopFrame = 0;
    bool m_transparent = true;
    State m_state;
};

} // namespace player
