#include "player/TAnimate.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace {

// Whether what is drawn into a window's backing store reaches the screen only where it is
// flushed, so that a picture drawn there ahead shows at its time: on X11, where the store is
// the program's memory and each flush puts a part of it into the window. On Wayland the
// compositor is handed the whole of the store at any widget's flush; the offscreen platform
// shows the store itself.
bool flushedToTheScreen()
{
    return QGuiApplication::platformName() == u"xcb";
}

// The picture goes into the window's backing store (ARGB32 premultiplied on X11, where RGB32
// pixels are already valid) as a plain copy of its lines, converted in no way. Qt copies lines
// only under a rectangular clip: under any other (the buttons over the picture take their
// corners out of the region) it blends span by span, handing the spans to threads of its own.
// So each rectangle of the region is drawn under a clip of its own.
void drawPicture(QPainter& painter, const QImage& picture, const QRect& where,
                 const QRegion& region)
{
    for (const QRect& part : region) {
        painter.setClipRect(part);
        painter.drawImage(part.topLeft(), picture, part.translated(-where.topLeft()));
    }
}

} // namespace

TAnimate::TAnimate(QWidget* parent, player::ClipFactory clips)
    : QWidget(parent),
      m_player(std::move(clips), {[this] { return palette().color(QPalette::Window).rgb(); },
                                  [this] { return screen() ? screen()->refreshRate() : 0; }})
{
    setAttribute(Qt::WA_OpaquePaintEvent); // paintEvent covers every pixel itself
    m_waitCursor.setSingleShot(true);
    m_waitCursor.setInterval(player::ClipPlayer::WaitCursorAfter);
    connect(&m_waitCursor, &QTimer::timeout, this, [this] { setCursor(Qt::WaitCursor); });

    connect(&m_player, &player::ClipPlayer::stateChanged, this, &TAnimate::followState);
    connect(&m_player, &player::ClipPlayer::clipOpened, this,
            qOverload<const QSize&>(&QWidget::resize));
    connect(&m_player, &player::ClipPlayer::pictureShown, this,
            [this](const QImage& picture, qint64 key) { putOnScreen(picture, key, false); });
    // Painted at once: the frame is due now, and a deferred update would cost the event loop
    // another pass (and a wake-up) per frame.
    connect(&m_player, &player::ClipPlayer::picturePlayed, this,
            [this](const QImage& picture, qint64 key) { putOnScreen(picture, key, true); });
    if (flushedToTheScreen())
        connect(&m_player, &player::ClipPlayer::pictureUpcoming, this, &TAnimate::prepare);
    connect(&m_player, &player::ClipPlayer::started, this, &TAnimate::started);
    connect(&m_player, &player::ClipPlayer::stopped, this, &TAnimate::stopped);
    connect(&m_player, &player::ClipPlayer::framePresented, this, &TAnimate::framePresented);
}

TAnimate::~TAnimate() = default;

// A long jump shows the wait cursor over the player until its frame arrives; a closed player
// shows nothing.
void TAnimate::followState()
{
    const player::ClipPlayer::State& state = m_player.state();
    if (!std::holds_alternative<player::ClipPlayer::Jumping>(state))
        endWait();
    else if (!m_waitCursor.isActive())
        m_waitCursor.start();
    if (std::holds_alternative<player::ClipPlayer::Closed>(state)) {
        m_shown = QImage();
        m_shownKey = 0;
        update();
    }
}

void TAnimate::endWait()
{
    m_waitCursor.stop();
    unsetCursor();
}

// The player watches the exposures of the window it shows in. Once the window is on screen,
// its first picture painted, the engine loads in the background for the first clip: loading it
// sooner would hold that picture up.
void TAnimate::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWindow* shownIn = window()->windowHandle();
    if (!shownIn)
        return;
    shownIn->installEventFilter(this);
    if (!m_preloadAsked && shownIn->isExposed()) {
        m_preloadAsked = true;
        QTimer::singleShot(0, &m_player, &player::ClipPlayer::preload);
    }
}

// The window's exposure is handled after this returns: Qt paints what is out of date and puts
// the rest of the exposed part on screen as the backing store holds it. So a picture drawn
// there ahead of its time gives way to the one on screen first. The loading is queued behind.
bool TAnimate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
        withdrawPrepared();
        if (!std::exchange(m_preloadAsked, true))
            QTimer::singleShot(0, &m_player, &player::ClipPlayer::preload);
    }
    return QWidget::eventFilter(watched, event);
}

// A picture that is the one on screen already costs nothing more.
void TAnimate::putOnScreen(const QImage& picture, qint64 decodedKey, bool now)
{
    if (now && showPrepared(picture, decodedKey))
        return;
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

// Draws the play's next picture into the window's backing store while nothing is due, so that
// at its time only the flush is left: no paint then, nor the round trip to the X server that
// Qt makes before it paints where it flushed last. Only a picture in the place of the one on
// screen, which leaves everything around it as it is.
void TAnimate::prepare(const QImage& picture, qint64 decodedKey)
{
    withdrawPrepared();
    QWindow* shownIn = window()->windowHandle();
    QBackingStore* store = backingStore();
    if (!store || !shownIn || !shownIn->isExposed() || !isVisible() || m_shown.isNull() ||
        picture.size() != m_shown.size())
        return;
    const QPoint offset = mapTo(window(), QPoint());
    // A player larger than its window (a large clip's) shows only the part inside it.
    const QRegion own = ownPixels() & shownRect() & QRect(-offset, window()->size());
    const QRect where = pictureRect();
    const QRegion drawn = own.translated(offset);
    store->beginPaint(drawn);
    {
        QPainter painter(store->paintDevice());
        painter.translate(offset);
        drawPicture(painter, picture, where, own);
    }
    store->endPaint();
    m_prepared = Prepared{decodedKey, offset, where, drawn};
}

// Flushes the picture drawn ahead when it is this one and the player has not moved since.
bool TAnimate::showPrepared(const QImage& picture, qint64 decodedKey)
{
    if (!m_prepared || m_prepared->key != decodedKey ||
        m_prepared->offset != mapTo(window(), QPoint()) || m_prepared->where != pictureRect())
        return false;
    const QRegion drawn = std::exchange(m_prepared, std::nullopt)->drawn;
    m_shown = picture;
    m_shownKey = decodedKey;
    // As one rectangle, one request to the X server rather than one for each part between the
    // widgets over the picture: those lie in the store as they are on screen.
    backingStore()->flush(drawn.boundingRect(), window()->windowHandle());
    return true;
}

// A picture drawn ahead that is not to be shown now gives way to the one on screen again, at
// once: nothing may put that part of the store on screen meanwhile.
void TAnimate::withdrawPrepared()
{
    if (const std::optional<Prepared> prepared = std::exchange(m_prepared, std::nullopt))
        repaint(prepared->drawn.translated(-prepared->offset));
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
    m_prepared.reset(); // what is painted here is the picture on screen
    QPainter painter(this);
    const QColor background = palette().color(QPalette::Window);
    const QRect shown = shownRect();
    // Only what the picture leaves uncovered is filled, so a frame is written once; a frame
    // repaints the picture alone, with nothing to fill.
    const QRegion uncovered = event->region() - shown;
    for (const QRect& part : uncovered)
        painter.fillRect(part, background);
    if (!shown.isEmpty())
        drawPicture(painter, m_shown, pictureRect(), event->region() & shown);
}
