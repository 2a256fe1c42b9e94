#pragma once

#include <QPoint>
#include <QSize>

#include <functional>

class QWidget;

namespace platform {

// Where a window goes, given its outer size (frame included).
using Placement = std::function<QPoint(const QSize& outer)>;

// Places a top-level window by its outer size; called once, as it shows, with its size final.
// The window manager tells the frame's size only after the window is mapped, so while the frame
// is not known the window is placed again, once, when it becomes known. It cannot have been
// moved by hand before it had a frame, and any later move stays.
void placeByOuterSize(QWidget* window, const Placement& place);

} // namespace platform
