#include "player/TAnimate.h"

#include "clips/CommonAVI.h"
#include "platform/Exception.h"
#include "platform/ModalWait.h"
#include "player/EngineModule.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

namespace {

// A jump or an opening that takes no longer than this is waited for, so its frame is on
// screen when the setter returns; a longer one goes on while the window carries on.
constexpr int CheapMs = 50;
// After this, a frame or an opening still on its way shows the wait cursor.
constexpr int WaitCursorMs = 300;

[[noreturn]] void cannotOpen()
{
    throw platform::Exception(QStringLiteral("Cannot open AVI"));
}

} // namespace

TAnimate::TAnimate(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // paintEvent covers every pixel itself
    m_waitCursor.setSingleShot(true);
    m_waitCursor.setInterval(WaitCursorMs - CheapMs);
    connect(&m_waitCursor, &QTimer::timeout, this, [this] { setCursor(Qt::WaitCursor); });
}

// The clip's worker stops its engine thread's work and does not wait for it.
TAnimate::~TAnimate() = default;

void TAnimate::SetActive(bool active)
{
    if (active == Active())
        return;
    leaveFresh();
    if (active)
        play();
    else
        haltAndShowStart();
}

void TAnimate::SetFileName(const QString& name)
{
    // Exactly: on this file system names differing only in case are different files.
    if (name == m_fileName)
        return;
    const QString previousFile = m_fileName;
    const int previousClip = m_commonAVI;
    m_fileName = name;
    m_commonAVI = clips::aviNone;
    if (name.isEmpty()) {
        closeClip();
        return;
    }
    try {
        reopen();
    } catch (...) {
        // The previous source comes back; it opens again on the next play without a word.
        m_fileName = previousFile;
        m_commonAVI = previousClip;
        throw;
    }
}

void TAnimate::SetCommonAVI(int clip)
{
    if (clip == m_commonAVI)
        return;
    m_commonAVI = clip;
    m_fileName.clear();
    if (clip == clips::aviNone)
        closeClip();
    else
        reopen(); // on failure the clip stays the source, to be tried again
}

void TAnimate::SetRepetitions(int repetitions)
{
    if (repetitions == m_repetitions)
        return;
    leaveFresh();
    m_repetitions = repetitions;
    haltAndShowStart();
}

void TAnimate::SetStartFrame(int frame)
{
    if (frame == m_startFrame)
        return;
    leaveFresh();
    m_startFrame = frame;
    haltAndShowStart();
    ensureOpen();
    showFrame(frame);
}

void TAnimate::SetStopFrame(int frame)
{
    if (frame == m_stopFrame)
        return;
    leaveFresh();
    m_stopFrame = frame;
    haltAndShowStart();
}

void TAnimate::SetTransparent(bool transparent)
{
    if (transparent == m_transparent)
        return;
    m_transparent = transparent;
    // Rebuild: the clip opens afresh over its whole range; a running play starts over.
    const bool wasActive = Active();
    closeClip();
    if (m_fileName.isEmpty() && m_commonAVI == clips::aviNone)
        return;
    open();
    if (wasActive)
        play();
}

void TAnimate::Reset()
{
    // The handlers set a new source (which opens it) and then reset: once is enough.
    if (std::holds_alternative<Fresh>(m_state)) {
        leaveFresh();
        return;
    }
    reopen();
}

void TAnimate::reopen()
{
    closeClip();
    open();
}

// Opens the source on the engine's thread. The answer is needed before the setter returns, so
// the window waits for it, like a modal wait: it paints and can be closed, and the input that
// comes meanwhile is ignored. Closing it (or anything else that ends the program) ends the
// wait: the opening is abandoned and the setter fails, its report not shown while the
// program ends. The opening confines the engine's thread to decoding the clip.
void TAnimate::open()
{
    player::OpenClip openSource;
    if (m_fileName.isEmpty())
        openSource = [bytes = clips::clipData(m_commonAVI)](std::stop_token stop) {
            return player::EngineModule::openMemory(bytes, std::move(stop),
                                                    clip::Confinement::Sandboxed);
        };
    else
        openSource = [name = m_fileName](std::stop_token stop) {
            return player::EngineModule::openFile(name, std::move(stop),
                                                  clip::Confinement::Sandboxed);
        };
    auto worker = std::make_unique<player::ClipWorker>(openSource, m_transparent, fillColour());
    if (!worker->waitDecided(QDeadlineTimer(CheapMs)))
        platform::waitModally(
            worker.get(), &player::ClipWorker::opened,
            [&worker] { return worker->waitDecided(QDeadlineTimer(0)); },
            std::chrono::milliseconds(WaitCursorMs - CheapMs));
    if (!worker->waitDecided(QDeadlineTimer(0)) || !worker->isOpen())
        cannotOpen();

    connect(worker.get(), &player::ClipWorker::started, this, &TAnimate::started);
    connect(worker.get(), &player::ClipWorker::shown, this,
            [this](int, const QImage& picture, qint64 key) { frameShown(picture, key); });
    connect(worker.get(), &player::ClipWorker::presented, this, &TAnimate::framePlayed);
    connect(worker.get(), &player::ClipWorker::playEnded, this, &TAnimate::playEnded);
    m_worker = std::move(worker);
    m_info = m_worker->info();
    m_startFrame = 1;
    m_stopFrame = m_info.frameCount;
    resize(m_info.width, m_info.height);
    putOnScreen(m_worker->takeFirstPicture(), m_worker->firstKey(), false);
    // Fresh until the event loop runs again (a Reset right after finds it as it would leave it).
    m_state = Fresh{};
    QTimer::singleShot(0, this, &TAnimate::leaveFresh);
}

void TAnimate::closeClip()
{
    m_state = Closed{};
    endWait();
    // Whatever the engine thread does for it stops; the thread ends on its own.
    m_worker.reset();
    m_info = {};
    m_shown = QImage();
    m_shownKey = 0;
    update();
}

void TAnimate::ensureOpen()
{
    if (!m_worker && (!m_fileName.isEmpty() || m_commonAVI != clips::aviNone))
        open();
}

void TAnimate::play()
{
    ensureOpen();
    const bool inClip = m_worker && m_startFrame >= 1 && m_startFrame <= m_stopFrame &&
                        m_stopFrame <= m_info.frameCount;
    if (!inClip)
        return; // refused: Active stays false

    m_state = Playing{};
    endWait(); // the play shows its first frame itself
    // No more pictures than the screen shows (X servers without RandR, Xvfb among them, say 60).
    const qreal refreshRate = screen() ? screen()->refreshRate() : 0;
    const qint64 refreshUs = refreshRate > 0 ? qRound64(1e6 / refreshRate) : 0;
    m_worker->play({m_startFrame, m_stopFrame, m_repetitions, m_info.framePeriodUs, refreshUs});
}

void TAnimate::framePlayed(int frame, const QImage& picture, qint64 decodedKey)
{
    // Painted at once: the frame is due now, and a deferred update would cost the event
    // loop another pass (and a wake-up) per frame.
    putOnScreen(picture, decodedKey, true);
    emit framePresented(frame);
}

void TAnimate::playEnded()
{
    m_state = Played{};
    emit stopped();
}

// What stop does, also when nothing plays: the play ends and frame StartFrame shows.
void TAnimate::haltAndShowStart()
{
    const bool wasActive = Active();
    if (wasActive) {
        m_worker->stop();
        m_state = Played{};
    }
    showFrame(m_startFrame);
    if (wasActive)
        emit stopped();
}

// Asks the engine's thread for a frame. A cheap one is on screen before this returns; a
// long jump goes on in the background (a newer frame asked for supersedes it) and shows the
// wait cursor over the player until it arrives.
void TAnimate::showFrame(int frame)
{
    if (!m_worker || frame < 1 || frame > m_info.frameCount || frame == stillFrame())
        return;
    m_state = Jumping{frame};
    m_worker->show(frame);
    if (m_worker->waitShown(QDeadlineTimer(CheapMs)))
        m_worker->deliver();
    else if (!m_waitCursor.isActive())
        m_waitCursor.start();
}

void TAnimate::frameShown(const QImage& picture, qint64 decodedKey)
{
    if (const auto* jumping = std::get_if<Jumping>(&m_state))
        m_state = Still{jumping->frame};
    endWait();
    if (!picture.isNull())
        putOnScreen(picture, decodedKey, false);
}

// A Reset no longer finds the clip as it was opened.
void TAnimate::leaveFresh()
{
    if (std::holds_alternative<Fresh>(m_state))
        m_state = Still{1};
}

// The frame asked for last outside a play, or 0 when there is none.
int TAnimate::stillFrame() const
{
    if (std::holds_alternative<Fresh>(m_state))
        return 1;
    if (const auto* jumping = std::get_if<Jumping>(&m_state))
        return jumping->frame;
    if (const auto* still = std::get_if<Still>(&m_state))
        return still->frame;
    return 0;
}

void TAnimate::endWait()
{
    m_waitCursor.stop();
    unsetCursor();
}

// A picture that is the one on screen already costs nothing more.
void TAnimate::putOnScreen(const QImage& picture, qint64 decodedKey, bool now)
{
    if (decodedKey == m_shownKey && !m_shown.isNull())
        return;
    // A picture of the size on screen covers the same pixels: the border and background
    // around it keep what they show.
    const bool samePlace = !m_shown.isNull() && picture.size() == m_shown.size();
    m_shown = picture;
    m_shownKey = decodedKey;
    QRegion own = ownPixels();
    if (samePlace)
        own &= shownRect();
    if (now)
        repaint(own);
    else
        update(own);
}

// The player's pixels that show: what visible widgets stacked above it (the transport
// buttons, the status bar over a large clip) cover keeps their own picture, and is not
// repainted for each frame.
QRegion TAnimate::ownPixels() const
{
    QRegion own = rect();
    QPoint offset = pos(); // of `level` in its parent, as seen from the player
    for (const QWidget* level = this; level->parentWidget() && !level->isWindow();
         level = level->parentWidget()) {
        const QObjectList& siblings = level->parentWidget()->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(level)) + 1; i < siblings.size();
             ++i) {
            const auto* sibling = qobject_cast<const QWidget*>(siblings[i]);
            if (sibling && sibling->isVisible() && !sibling->isWindow())
                own -= sibling->geometry().translated(-offset);
        }
        offset += level->parentWidget()->pos();
    }
    return own;
}

TAnimate::Work TAnimate::WorkDone() const
{
    Work work;
    if (m_worker)
        work.mostInFlight = m_worker->mostInFlight();
    work.paints = m_paints;
    return work;
}

QRgb TAnimate::fillColour() const
{
    return palette().color(QPalette::Window).rgb();
}

// Inside the border, which covers the player's outermost ring.
QRect TAnimate::innerRect() const
{
    return rect().adjusted(BorderWidth(), BorderWidth(), -BorderWidth(), -BorderWidth());
}

// Where the picture on screen lies, centred inside the border; empty when there is none.
QRect TAnimate::pictureRect() const
{
    if (m_shown.isNull())
        return {};
    const QRect inner = innerRect();
    return QRect(QPoint(inner.x() + (inner.width() - m_shown.width()) / 2,
                        inner.y() + (inner.height() - m_shown.height()) / 2),
                 m_shown.size());
}

// The part of the picture that shows.
QRect TAnimate::shownRect() const
{
    return pictureRect() & innerRect();
}

void TAnimate::paintEvent(QPaintEvent* event)
{
    // Once the player is on screen, the engine loads in the background for the first clip.
    if (!m_enginePreloaded) {
        m_enginePreloaded = true;
        QTimer::singleShot(0, this, &player::EngineModule::preload);
    }
    QPainter painter(this);
    const QColor background = palette().color(QPalette::Window);
    const QRect shown = shownRect();
    // Only what the picture leaves uncovered is filled, so a frame is written once; a frame
    // repaints the picture alone, with nothing to fill.
    const QRegion uncovered = event->region() - shown;
    for (const QRect& part : uncovered)
        painter.fillRect(part, background);
    if (shown.isEmpty())
        return;
    ++m_paints;
    // The picture goes into the window's backing store (ARGB32 premultiplied on X11, where
    // RGB32 pixels are already valid) as a plain copy of its lines, converted in no way. Qt
    // copies lines only under a rectangular clip: under any other (the buttons over the
    // picture take their corners out of the region) it blends span by span, handing the spans
    // to threads of its own. So each rectangle of the region is drawn under a clip of its own.
    const QPoint origin = pictureRect().topLeft();
    for (const QRect& part : event->region() & shown) {
        painter.setClipRect(part);
        painter.drawImage(part.topLeft(), m_shown, part.translated(-origin));
    }
}
