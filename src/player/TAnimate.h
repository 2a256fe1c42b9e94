#pragma once

#include "player/ClipDecoder.h"
#include "player/ImagePool.h"
#include "player/Playback.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

// The clip player: a widget that opens a clip from a file or from the system clips, shows
// single frames and plays ranges of frames on a thread of its own. Each setter does nothing
// when the value is unchanged. A source that cannot be opened raises "Cannot open AVI".
class TAnimate : public QWidget
{
    Q_OBJECT

public:
    explicit TAnimate(QWidget* parent = nullptr);
    ~TAnimate() override;

    bool Active() const { return m_active; }
    void SetActive(bool active);

    QString FileName() const { return m_fileName; }
    void SetFileName(const QString& name);

    int CommonAVI() const { return m_commonAvi; }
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

    // Closes the clip, opens the current source again and shows its first frame.
    void Reset();

    // Whether a clip is open, and the picture on screen as painted (keyed when transparent).
    bool IsOpen() const { return m_clip != nullptr; }
    QImage ShownFrame() const { return m_shown; }

signals:
    // Posted from the playback thread, delivered on the widget's thread.
    void started();
    void stopped();
    void framePresented(int frame);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void open();
    void close();
    void ensureOpen();
    void play();
    void stopPlay();
    void haltAndShowStart();
    void showFrame(int frame);
    std::optional<QRgb> keyColour() const;
    QRgb fillColour() const;
    static QImage keyed(const QImage& frame, std::optional<QRgb> key, QRgb fill,
                        player::ImagePool* pool = nullptr);
    void playEnded(quint64 generation);

    QString m_fileName;
    int m_commonAvi = 0;
    int m_repetitions = 0;
    int m_startFrame = 1;
    int m_stopFrame = 0;
    bool m_transparent = true;
    bool m_active = false;
    bool m_enginePreloaded = false; // the engine module was asked to load

    std::unique_ptr<player::ClipDecoder> m_clip;
    player::ClipInfo m_info;
    QRgb m_key = 0;
    QImage m_shown;
    std::unique_ptr<player::Playback> m_playback;
    quint64 m_generation = 0; // tells events of an ended play from those of the current one
};
