#include "player/TAnimate.h"

#include "clips/CommonAvi.h"
#include "player/EngineModule.h"
#include "platform/Exception.h"

#include <QPainter>
#include <QTimer>

#include <cstring>

namespace {

[[noreturn]] void cannotOpen()
{
    throw platform::Exception(QStringLiteral("Cannot open AVI"));
}

} // namespace

TAnimate::TAnimate(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // paintEvent covers every pixel itself
}

TAnimate::~TAnimate()
{
    stopPlay();
}

void TAnimate::SetActive(bool active)
{
    if (active == m_active)
        return;
    if (active)
        play();
    else
        haltAndShowStart();
}

void TAnimate::SetFileName(const QString& name)
{
    if (name.compare(m_fileName, Qt::CaseInsensitive) == 0)
        return;
    const QString previousFile = m_fileName;
    const int previousClip = m_commonAvi;
    m_fileName = name;
    m_commonAvi = clips::aviNone;
    if (name.isEmpty()) {
        close();
        return;
    }
    try {
        Reset();
    } catch (...) {
        // The previous source comes back; it opens again on the next play without a word.
        m_fileName = previousFile;
        m_commonAvi = previousClip;
        throw;
    }
}

void TAnimate::SetCommonAVI(int clip)
{
    if (clip == m_commonAvi)
        return;
    m_commonAvi = clip;
    m_fileName.clear();
    if (clip == clips::aviNone)
        close();
    else
        Reset(); // on failure the clip stays the source, to be tried again
}

void TAnimate::SetRepetitions(int repetitions)
{
    if (repetitions == m_repetitions)
        return;
    m_repetitions = repetitions;
    haltAndShowStart();
}

void TAnimate::SetStartFrame(int frame)
{
    if (frame == m_startFrame)
        return;
    m_startFrame = frame;
    haltAndShowStart();
    ensureOpen();
    showFrame(frame);
}

void TAnimate::SetStopFrame(int frame)
{
    if (frame == m_stopFrame)
        return;
    m_stopFrame = frame;
    haltAndShowStart();
}

void TAnimate::SetTransparent(bool transparent)
{
    if (transparent == m_transparent)
        return;
    m_transparent = transparent;
    // Rebuild: the clip opens afresh over its whole range; a running play starts over.
    const bool wasActive = m_active;
    close();
    if (m_fileName.isEmpty() && m_commonAvi == clips::aviNone)
        return;
    open();
    if (wasActive)
        play();
}

void TAnimate::Reset()
{
    close();
    open();
}

void TAnimate::open()
{
    m_clip = m_fileName.isEmpty() ? player::EngineModule::openMemory(clips::clipData(m_commonAvi))
                                  : player::EngineModule::openFile(m_fileName);
    const QImage first = m_clip ? m_clip->frame(1) : QImage();
    if (first.isNull()) {
        m_clip.reset();
        cannotOpen();
    }
    m_info = m_clip->info();
    m_key = first.pixel(0, 0);
    m_startFrame = 1;
    m_stopFrame = m_info.frameCount;
    resize(m_info.width, m_info.height);
    m_shown = keyed(first, keyColour(), fillColour());
    update();
}

void TAnimate::close()
{
    stopPlay();
    m_active = false;
    m_clip.reset();
    m_info = {};
    m_shown = QImage();
    update();
}

void TAnimate::ensureOpen()
{
    if (!m_clip && (!m_fileName.isEmpty() || m_commonAvi != clips::aviNone))
        open();
}

void TAnimate::play()
{
    ensureOpen();
    const bool inClip = m_clip && m_startFrame >= 1 && m_startFrame <= m_stopFrame &&
                        m_stopFrame <= m_info.frameCount;
    if (!inClip)
        return; // refused: Active stays false

    const quint64 generation = ++m_generation;
    const player::PlayRange range{m_startFrame, m_stopFrame, m_repetitions, m_info.framePeriodUs};
    m_active = true;
    QMetaObject::invokeMethod(this, [this, generation] {
        if (generation == m_generation)
            emit started();
    }, Qt::QueuedConnection);
    m_playback = std::make_unique<player::Playback>(
        *m_clip, range,
        [this, generation, key = keyColour(), fill = fillColour(),
         pool = player::ImagePool()](int frame, const QImage& picture) mutable {
            QImage shown = keyed(picture, key, fill, &pool);
            QMetaObject::invokeMethod(this, [this, generation, frame, shown] {
                if (generation != m_generation)
                    return;
                m_shown = shown;
                // Painted at once: the frame is due now, and a deferred update would cost
                // the event loop another pass (and a wake-up) per frame.
                repaint();
                emit framePresented(frame);
            }, Qt::QueuedConnection);
        },
        [this, generation] {
            QMetaObject::invokeMethod(this, [this, generation] { playEnded(generation); },
                                      Qt::QueuedConnection);
        });
}

void TAnimate::playEnded(quint64 generation)
{
    if (generation != m_generation)
        return;
    stopPlay();
    m_active = false;
    emit stopped();
}

void TAnimate::stopPlay()
{
    ++m_generation;
    m_playback.reset();
}

// What stop does, also when nothing plays: the play ends and frame StartFrame shows.
void TAnimate::haltAndShowStart()
{
    const bool wasActive = m_active;
    stopPlay();
    m_active = false;
    showFrame(m_startFrame);
    if (wasActive)
        emit stopped();
}

void TAnimate::showFrame(int frame)
{
    if (!m_clip || frame < 1 || frame > m_info.frameCount)
        return;
    const QImage picture = m_clip->frame(frame);
    if (picture.isNull())
        return;
    m_shown = keyed(picture, keyColour(), fillColour());
    update();
}

std::optional<QRgb> TAnimate::keyColour() const
{
    if (!m_transparent)
        return std::nullopt;
    return m_key | 0xff000000u;
}

QRgb TAnimate::fillColour() const
{
    return palette().color(QPalette::Window).rgb();
}

// Transparent: every pixel of the key colour (the first frame's top-left pixel) takes the
// widget's own colour. Runs on the playback thread too, so it touches no member; a play passes
// its own pool for the keyed copies.
QImage TAnimate::keyed(const QImage& frame, std::optional<QRgb> key, QRgb fill,
                       player::ImagePool* pool)
{
    if (!key || frame.isNull() || frame.format() != QImage::Format_RGB32)
        return frame;
    QImage out = frame; // the decoded picture itself until a pixel really changes
    const int width = frame.width();
    const int height = frame.height();
    const qsizetype stride = frame.bytesPerLine() / qsizetype(sizeof(QRgb));
    const QRgb* source = reinterpret_cast<const QRgb*>(frame.constBits());
    QRgb* target = nullptr;
    qsizetype targetStride = 0;
    const QRgb opaqueKey = *key;
    for (int y = 0; y < height; ++y) {
        const QRgb* line = source + y * stride;
        // Most lines hold no key pixel: a branch-free pass finds out (and vectorises).
        bool hit = false;
        for (int x = 0; x < width; ++x)
            hit |= (line[x] | 0xff000000u) == opaqueKey;
        if (!hit)
            continue;
        if (!target) {
            out = pool ? pool->take(width, height, QImage::Format_RGB32)
                       : player::paddedImage(width, height, QImage::Format_RGB32);
            if (out.isNull())
                return frame;
            target = reinterpret_cast<QRgb*>(out.bits());
            targetStride = out.bytesPerLine() / qsizetype(sizeof(QRgb));
            // The two may lay their rows out differently (a decoded picture is padded).
            for (int row = 0; row < height; ++row)
                std::memcpy(target + row * targetStride, source + row * stride,
                            size_t(width) * sizeof(QRgb));
        }
        QRgb* targetLine = target + y * targetStride;
        for (int x = 0; x < width; ++x) {
            if ((line[x] | 0xff000000u) == opaqueKey)
                targetLine[x] = fill;
        }
    }
    if (pool && target)
        pool->keep(out);
    return out;
}

void TAnimate::paintEvent(QPaintEvent*)
{
    // Once the player is on screen, the engine loads in the background for the first clip.
    if (!m_enginePreloaded) {
        m_enginePreloaded = true;
        QTimer::singleShot(0, this, &player::EngineModule::preload);
    }
    QPainter painter(this);
    const QColor background = palette().color(QPalette::Window);
    // The frame is centred inside the border, which covers its outermost ring.
    const QRect inner = rect().adjusted(BorderWidth(), BorderWidth(), -BorderWidth(), -BorderWidth());
    const QRect picture =
        m_shown.isNull()
            ? QRect()
            : QRect(QPoint(inner.x() + (inner.width() - m_shown.width()) / 2,
                           inner.y() + (inner.height() - m_shown.height()) / 2),
                    m_shown.size());
    // Only what the picture leaves uncovered is filled, so a frame is written once.
    const QRegion uncovered = QRegion(rect()) - (picture & inner);
    for (const QRect& part : uncovered)
        painter.fillRect(part, background);
    if (picture.isNull())
        return;
    painter.setClipRect(inner);
    painter.drawImage(picture.topLeft(), m_shown);
}
