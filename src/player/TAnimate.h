#pragma once

#include "player/ClipPlayer.h"
#include "player/EngineModule.h"

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <optional>

// The clip player as the window knows it: a widget that shows what its player::ClipPlayer
// publishes and forwards the properties to it (a clip from a file or from the system clips,
// single frames, ranges of frames played). Each setter does nothing when the value is
// unchanged. A source that cannot be opened raises "Cannot open AVI".
class TAnimate : public QWidget
{
    Q_OBJECT

public:
    explicit TAnimate(QWidget* parent = nullptr,
                      player::ClipFactory clips = player::EngineModule::clipFactory());
    ~TAnimate() override;

    bool Active() const { return m_player.Active(); }
    void SetActive(bool active) { m_player.SetActive(active); }

    QString FileName() const { return m_player.FileName(); }
    void SetFileName(const QString& name) { m_player.SetFileName(name); }

    int CommonAVI() const { return m_player.CommonAVI(); }
    void SetCommonAVI(int clip) { m_player.SetCommonAVI(clip); }

    int Repetitions() const { return m_player.Repetitions(); }
    void SetRepetitions(int repetitions) { m_player.SetRepetitions(repetitions); }

    int StartFrame() const { return m_player.StartFrame(); }
    void SetStartFrame(int frame) { m_player.SetStartFrame(frame); }

    int StopFrame() const { return m_player.StopFrame(); }
    void SetStopFrame(int frame) { m_player.SetStopFrame(frame); }

    bool Transparent() const { return m_player.Transparent(); }
    void SetTransparent(bool transparent) { m_player.SetTransparent(transparent); }

    int FrameCount() const { return m_player.FrameCount(); }
    int FrameWidth() const { return m_player.FrameWidth(); }
    int FrameHeight() const { return m_player.FrameHeight(); }
    int BorderWidth() const { return 1; }

    // Closes the clip, opens the current source again and shows its first frame; a new source
    // just opened and untouched since stands so already, and is not opened a second time.
    void Reset() { m_player.Reset(); }

    // Whether a clip is open, and the picture on screen as painted (keyed when transparent).
    bool IsOpen() const { return m_player.IsOpen(); }
    QImage ShownFrame() const { return m_shown; }

    // The player shown here.
    const player::ClipPlayer& Model() const { return m_player; }

signals:
    // Delivered on the widget's thread.
    void started();
    void stopped();
    void framePresented(int frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followState();
    void endWait();
    void putOnScreen(const QImage& picture, qint64 decodedKey, bool now);
    void prepare(const QImage& picture, qint64 decodedKey);
    bool showPrepared(const QImage& picture, qint64 decodedKey);
    void withdrawPrepared();
    QRegion ownPixels() const;
    QRect innerRect() const;
    QRect pictureRect() const;
    QRect shownRect() const;

    player::ClipPlayer m_player;
    bool m_preloadAsked = false; // the engine was asked to load for the first clip
    QTimer m_waitCursor;
    QImage m_shown;
    qint64 m_shownKey = 0; // the decoder's picture behind m_shown

    // A played picture drawn into the window's backing store ahead of its time and not flushed
    // yet: until it is, the store differs there from the screen.
    struct Prepared
    {
        qint64 key = 0;
        QPoint offset; // the player's place in its window then
        QRect where;   // the picture's in the player then
        QRegion drawn; // in the window's coordinates
    };
    std::optional<Prepared> m_prepared;
};
