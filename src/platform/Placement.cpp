#include "platform/Placement.h"

#include "platform/WindowManager.h"

#include <QWidget>

namespace platform {

void placeByExactOuterSize(QWidget* window, const ExactPlacement& place)
{
    window->move(place(QSizeF(window->frameGeometry().size())).toPoint());
    // On X11 the frame is known only once the window manager has framed the window; Qt's own
    // guess at that moment may be none yet, or a frame window still 1 x 1 pixel. The window
    // manager's statement of the frame is what counts.
    whenFramed(window, [window, place](const QMargins& frame) {
        // A window the window manager fills the screen with is not moved.
        if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
            return;
        // The window manager counts the frame in the screen's pixels, Qt the window in its own
        // (scaled) ones; rounded once, at the end, to stay within a pixel.
        const QMarginsF scaledFrame = QMarginsF(frame) / window->devicePixelRatio();
        const QPointF topLeft = place(QSizeF(window->size()).grownBy(scaledFrame)) +
                                QPointF(scaledFrame.left(), scaledFrame.top());
        window->setGeometry(QRect(topLeft.toPoint(), window->size()));
    });
}

void placeByOuterSize(QWidget* window, const Placement& place)
{
    placeByExactOuterSize(window,
                          [place](const QSizeF& outer) { return QPointF(place(outer.toSize())); });
}

} // namespace platform
