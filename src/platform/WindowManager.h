#pragma once

#include <QMargins>

#include <functional>

class QWidget;

namespace platform {

// What the window manager is told of a top-level window, and what it tells of the frame it puts
// around it, where Qt has no direct words for either.

// Offers a frame that can be maximised, minimised, moved and closed but not resized by dragging
// its edges and corners. A fixed size cannot say this: window managers maximise only windows
// they may resize (openbox, mutter and KWin take maximising away from a fixed size). The window
// says it cannot be resized in its Motif hints where the window manager keeps maximising with
// them (xfwm4; KWin disregards them), and keeps Qt's own where it does not (openbox takes
// maximising away with resizing). Besides, the window stays resizable without a maximum size,
// but in steps of 32767 pixels from its present (base) size while it has that size: no drag
// reaches a step. The steps are off while the window is maximised, and a maximise that kept to
// them (KWin's) is asked for again without them. Call it once, as the window first shows, at its
// normal size, and before its frame is watched (whenFramed), which then waits for the frame that
// answers the hints the window keeps. Only on X11: Wayland has neither, and there the compositor
// decides.
void offerMaximiseWithoutResize(QWidget* window);

// Calls `framed` once, on the window's thread, with the frame extents (left, top, right,
// bottom) the window manager states as it frames the window. Watch before the window maps;
// returns false (and never calls) where there is no X11 window manager to ask.
bool whenFramed(QWidget* window, std::function<void(const QMargins&)> framed);

} // namespace platform
