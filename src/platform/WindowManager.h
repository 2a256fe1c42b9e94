#pragma once

#include <QMargins>

#include <functional>

class QWidget;

namespace platform {

// What the window manager is told of a top-level window, and what it tells of the frame it puts
// around it, where Qt has no direct words for either.

// Offers a frame that can be maximised, minimised, moved and closed but not resized by dragging
// its edges and corners. A fixed size cannot say this: window managers maximise only windows
// they may resize (openbox, mutter and KWin take maximising away from a fixed size, and also
// from a window whose Motif hints forbid resizing). So the window stays resizable without a
// maximum size, but in steps of 32767 pixels from its present (base) size while it has that
// size: no drag reaches a step. The steps are off while the window is maximised, and a maximise
// that kept to them (KWin's) is asked for again without them. Call it once, as the window first
// shows, at its normal size. Only on X11: Wayland has no size steps, and there the compositor
// decides.
void offerMaximiseWithoutResize(QWidget* window);

// Calls `framed` once, on the window's thread, with the frame extents (left, top, right,
// bottom) the window manager states as it frames the window. Watch before the window maps;
// returns false (and never calls) where there is no X11 window manager to ask.
bool whenFramed(QWidget* window, std::function<void(const QMargins&)> framed);

} // namespace platform
