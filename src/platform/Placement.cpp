#include "platform/Placement.h"

#include "platform/WindowManager.h"

#include <QWidget>

namespace platform {

void placeByOuterSize(QWidget* window, const Placement& place)
{
    window->move(place(window->frameGeometry().size()));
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
        const QPoint outerTopLeft = place(QSizeF(window->size()).grownBy(scaledFrame).toSize());
        const QPointF topLeft =
            QPointF(outerTopLeft) + QPointF(scaledFrame.left(), scaledFrame.top());
        window->setGeometry(QRect(topLeft.toPoint(), window->size()));
    });
}

} // namespace platform
