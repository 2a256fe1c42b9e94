#pragma once

#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QSizeF>

#include <functional>

class QWidget;

namespace platform {

// Where a window goes, given its outer size (frame included).
using Placement = std::function<QPoint(const QSize& outer)>;
// The same in fractions of a pixel. Where Qt scales a window, a pixel of Qt's is more than one
// of the screen's, and every sum rounded on the way may miss the screen's pixel.
using ExactPlacement = std::function<QPointF(const QSizeF& outer)>;

// Places a top-level window by its outer size; called once, as it shows (before it maps), with
// its size final. Where the window manager frames the window only as it maps it (X11), the window
// is placed by the size known so far and again, once, when the window manager states the frame.
// It cannot have been moved by hand before it had a frame, and any later move stays.
void placeByOuterSize(QWidget* window, const Placement& place);
void placeByExactOuterSize(QWidget* window, const ExactPlacement& place);

} // namespace platform
