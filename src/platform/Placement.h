#pragma once

#include <QPoint>
#include <QSize>

#include <functional>

class QWidget;

namespace platform {

// Where a window goes, given its outer size (frame included).
using Placement = std::function<QPoint(const QSize& outer)>;

// Places a top-level window by its outer size; called once, as it shows (before it maps), with
// its size final. Where the window manager frames the window only as it maps it (X11), the window
// is placed by the size known so far and again, once, when the window manager states the frame.
// It cannot have been moved by hand before it had a frame, and any later move stays.
void placeByOuterSize(QWidget* window, const Placement& place);

} // namespace platform
