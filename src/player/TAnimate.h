#pragma once

#include "clip/ClipDecoder.h"
#include "player/ClipWorker.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <variant>

// The clip player: a widget that opens a clip from a file or from the system clips, shows
// single frames and plays ranges of frames. Each setter does nothing when the value is
// unchanged. A source that cannot be opened raises "Cannot open AVI". The decoding runs on
// the engine's thread (player::ClipWorker): the widget keeps the properties and paints.
class TAnimate : public QWidget
{
    Q_OBJECT

public:
    explicit TAnimate(QWidget* parent = nullptr);
    ~TAnimate() override;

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

    int FrameCount() const { return m_info.frameCount; }
    int FrameWidth() const { return m_info.width; }
    int FrameHeight() const { return m_info.height; }
    int BorderWidth() const { return 1; }

    // Closes the clip, opens the current source again and shows its first frame. Right after
    // a new source has opened (in the same pass of the event loop) the clip stands exactly
    // so, and it is not opened a second time.
    void Reset();

    // Whether a clip is open, and the picture on screen as painted (keyed when transparent).
    bool IsOpen() const { return m_worker != nullptr; }
    QImage ShownFrame() const { return m_shown; }
    // A frame asked for (a long jump) is still on its way to the screen.
    bool FramePending() const { return std::holds_alternative<Jumping>(m_state); }

    // What the pictures have cost: the most played pictures on their way to the screen at
    // once, for the clip open now; pictures painted, in all.
    struct Work
    {
        int paints = 0;
        int mostInFlight = 0;
    };
    Work WorkDone() const;

signals:
    // Delivered on the widget's thread.
    void started();
    void stopped();
    void framePresented(int frame);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void open();
    void reopen();
    void closeClip();
    void ensureOpen();
    void play();
    void haltAndShowStart();
    void showFrame(int frame);
    void frameShown(const QImage& picture, qint64 decodedKey);
    void framePlayed(int frame, const QImage& picture, qint64 decodedKey);
    void playEnded();
    void leaveFresh();
    int stillFrame() const;
    void endWait();
    void putOnScreen(const QImage& picture, qint64 decodedKey, bool now);
    QRegion ownPixels() const;
    QRect innerRect() const;
    QRect pictureRect() const;
    QRect shownRect() const;
    QRgb fillColour() const;

    QString m_fileName;
    int m_commonAVI = 0;
    int m_repetitions = 0;
    int m_startFrame = 1;
    int m_stopFrame = 0;
    bool m_transparent = true;
    bool m_enginePreloaded = false; // the engine module was asked to load

    std::unique_ptr<player::ClipWorker> m_worker;
    clip::ClipInfo m_info;

    // What the player does, one of:
    struct Closed // no clip open
    {
    };
    struct Fresh // opened in this pass of the event loop, untouched since: frame 1 on screen
    {
    };
    struct Jumping // a frame asked for is on its way to the screen
    {
        int frame;
    };
    struct Still // a frame asked for is on screen
    {
        int frame;
    };
    struct Playing
    {
    };
    struct Played // a play has ended; what it left stays on screen, no frame asked for since
    {
    };
    std::variant<Closed, Fresh, Jumping, Still, Playing, Played> m_state;
    QTimer m_waitCursor;
    QImage m_shown;
    qint64 m_shownKey = 0; // the decoder's picture behind m_shown
    int m_paints = 0;
};
