#!/usr/bin/env bash
# The viewer's window under a real window manager (openbox, xfwm4, or KWin, which keeps to size
# steps as it maximises) on an X server of this test's own: every start puts the outer frame's
# centre on the screen's centre (within a pixel); the window manager offers maximising, and its
# request and a double click on the title bar maximise the window over the screen; restoring
# brings back the form's size where it was; the window says it cannot be resized where that
# leaves maximising, and dragging the frame's corner or edge does not resize it; minimising
# works. With a scale, Qt scales the window by it (QT_SCALE_FACTOR) while the frame stays in the
# screen's pixels; every figure here is in the screen's pixels.
# usage: window_manager_check.sh VIEWER [STARTS] [openbox|xfwm4|kwin] [SCALE]
set -euo pipefail
viewer=$1 starts=${2:-5} manager=${3:-openbox} scale=${4:-1}

# KWin and xfwm4 (for its settings) want a D-Bus session.
if [ "$manager" != openbox ] && [ -z "${SMOTRIM_IN_SESSION:-}" ]; then
  SMOTRIM_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

source "$(dirname "$0")/support/xsession.sh"
fail() { echo "window_manager_check: $*" >&2; exit 1; }

# Waits (generously: the machine may be busy) until the command succeeds.
await() {
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  fail "$what${window:+ (client $(client), frame $(extents))}"
}

start_xvfb -screen 0 1280x1024x24 || fail "Xvfb did not start"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
case $manager in
  openbox) HOME=$work openbox --sm-disable >/dev/null 2>&1 & ;;
  xfwm4) HOME=$work xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 & ;;
  # Its own Qt on X11, without compositing.
  kwin)
    # The services the bus starts for KWin (kglobalaccel) use this server, and end with it.
    dbus-update-activation-environment DISPLAY QT_QPA_PLATFORM=xcb
    HOME=$work QT_QPA_PLATFORM=xcb KWIN_COMPOSE=N kwin_x11 --replace >/dev/null 2>&1 & ;;
  *) fail "no window manager $manager" ;;
esac
pids+=($!)
case $manager in openbox) wm_name=Openbox ;; xfwm4) wm_name=Xfwm4 ;; kwin) wm_name=KWin ;; esac
# The window manager that runs, by the name it gives itself.
running_wm() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
  [ -n "$check" ] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | sed -n 's/.*= "\(.*\)"/\1/p'
}
# Running (this check's own, not one that came to this display from elsewhere), and saying what
# it supports: the window decides on its hints by that list.
wm_running() {
  [ "$(running_wm)" = "$wm_name" ] &&
    [[ $(xprop -root _NET_SUPPORTED) == *_NET_WM_ALLOWED_ACTIONS* ]]
}
await "$manager did not start" wm_running
window=
screen_centre="640 512"

# The client area: x y width height, from the X server.
client() {
  xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /^  Width/ { w = $2 } /^  Height/ { h = $2 } END { print x, y, w, h }'
}
# The frame the window manager put around it: left right top bottom.
extents() { xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ,; }
# The outer frame's centre, doubled so that it stays whole: 2x 2y.
outer_centre_twice() {
  local x y w h l r t b
  read -r x y w h < <(client)
  read -r l r t b < <(extents)
  echo $((2 * (x - l) + w + l + r)) $((2 * (y - t) + h + t + b))
}
centred() {
  [ -n "$(extents)" ] || return 1
  local cx cy
  read -r cx cy < <(outer_centre_twice)
  read -r sx sy <<<"$screen_centre"
  # Within one pixel: the doubled distance at most 2.
  [ $((cx - 2 * sx)) -ge -2 ] && [ $((cx - 2 * sx)) -le 2 ] &&
    [ $((cy - 2 * sy)) -ge -2 ] && [ $((cy - 2 * sy)) -le 2 ]
}
state_has() { [[ $(xprop -id "$window" _NET_WM_STATE) == *"$1"* ]]; }
maximised_over_screen() {
  local w h
  read -r _ _ w h < <(client)
  state_has _NET_WM_STATE_MAXIMIZED_VERT && state_has _NET_WM_STATE_MAXIMIZED_HORZ &&
    [ "$w" -ge 1278 ] && [ "$h" -ge 900 ]
}
at_normal() { [ "$(client)" = "$normal" ] && ! state_has _NET_WM_STATE_MAXIMIZED && ! state_has _NET_WM_STATE_HIDDEN; }
# Double-clicks the middle of the title bar.
double_click_title() {
  local x y w h l r t b
  read -r x y w h < <(client)
  read -r l r t b < <(extents)
  xdotool mousemove $((x + w / 2)) $((y - t / 2)); sleep 0.2; xdotool click --repeat 2 --delay 80 1
}
# Double-clicks the title bar until the command succeeds. On a busy machine the two clicks may
# reach the window manager too far apart to be one double click (xfwm4 allows 250 ms), which
# changes nothing; so after ample time for the first, another try is safe.
double_click_title_until() {
  local what=$1; shift
  for _ in 1 2 3; do
    double_click_title
    for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  done
  fail "$what (client $(client), frame $(extents))"
}
drag() { # from x y to x y, with the left button, in steps as a hand moves
  xdotool mousemove "$1" "$2"; sleep 0.2; xdotool mousedown 1; sleep 0.2
  for k in 1 2 3 4 5; do
    xdotool mousemove $(($1 + ($3 - $1) * k / 5)) $(($2 + ($4 - $2) * k / 5)); sleep 0.1
  done
  xdotool mouseup 1; sleep 0.2
}

start_viewer() {
  QT_SCALE_FACTOR=$scale "$viewer" 2>"$work/viewer-err" &
  viewer_pid=$!
  pids+=("$viewer_pid")
  # Searched again until found: a window that vanishes while xdotool walks the tree (one of
  # Qt's own at start, or the previous viewer's) makes that search fail with an X error.
  for _ in $(seq 600); do viewer_window && return; sleep 0.1; done
  fail "no window appeared: $(cat "$work/viewer-err")"
}
viewer_window() {
  window=$(xdotool search --onlyvisible --pid "$viewer_pid" --name 'Смотрим' 2>/dev/null | head -1)
  [ -n "$window" ]
}
stop_viewer() {
  kill "$viewer_pid"
  wait "$viewer_pid" 2>/dev/null || true
}

for i in $(seq "$starts"); do
  start_viewer
  for _ in $(seq 600); do centred && break; sleep 0.1; done
  centred || fail "start $i: the frame is not centred: client $(client), frame $(extents)"
  if [ "$i" -lt "$starts" ]; then stop_viewer; fi
done

# The last start goes on: maximising is offered, there is no maximum size.
normal=$(client) start=$(client)
read -r _ _ width height <<<"$normal"
# The form's 407 x 179 (menu bar included), scaled and rounded as Qt does.
form=$(awk -v s="$scale" 'BEGIN { printf "%d %d", int(407 * s + 0.5), int(179 * s + 0.5) }')
[ "$width $height" = "$form" ] || fail "the client area is $width $height, not $form"
allowed=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
[[ $allowed == *_NET_WM_ACTION_MAXIMIZE_HORZ* && $allowed == *_NET_WM_ACTION_MAXIMIZE_VERT* ]] ||
  fail "maximising is not offered: $allowed"
[[ $(xprop -id "$window" WM_NORMAL_HINTS) != *"maximum size"* ]] || fail "the window has a maximum size"

# The window says it cannot be resized (Motif hints without the resize function and handles)
# wherever that leaves maximising: openbox takes maximising away with resizing, so there Qt's
# own hints stay; KWin disregards the Motif functions of a window, and only xfwm4 stops offering
# resizing.
case $manager in
  openbox) says_resizable=yes offers_resizing=yes ;;
  xfwm4) says_resizable=no offers_resizing=no ;;
  kwin) says_resizable=no offers_resizing=yes ;;
esac
read -r _ functions decorations _ < <(xprop -id "$window" _MOTIF_WM_HINTS | sed -n 's/.*= //p' | tr -d ,)
[ -n "${decorations:-}" ] || fail "the window has no Motif hints"
# Moving, minimising, maximising and closing (0x3c) are always there; resizing is 0x2, resize
# handles 0x4.
[ $((functions & 0x3c)) -eq $((0x3c)) ] || fail "the Motif functions $functions leave out more than resizing"
resizable=no; [ $((functions & 0x2)) -eq 0 ] || resizable=yes
[ $((decorations & 0x4)) -eq 0 ] || [ "$resizable" = yes ] || fail "resize handles asked for, resizing not"
[ "$resizable" = "$says_resizable" ] ||
  fail "under $manager the window says resizable: $resizable, not $says_resizable (Motif functions $functions)"
offered=no; [[ $allowed != *_NET_WM_ACTION_RESIZE* ]] || offered=yes
[ "$offered" = "$offers_resizing" ] || fail "$manager offers resizing: $offered, not $offers_resizing: $allowed"

# Dragging the bottom right corner, the right edge and the bottom edge (openbox's handle)
# leaves the size alone (the restore below finds the size the window had before maximising). A
# frame that offers resizing leaves the window where it was too; xfwm4 moves a window it cannot
# resize by its frame's edges.
# The grip is the frame's outermost pixel, or just outside a frame without that side (KWin's
# Breeze resizes from there).
grip() { if [ "$1" -gt 0 ]; then echo $(($1 - 1)); else echo 3; fi; }
drag_frame() { # corner, right or bottom, by 200 x 150 pixels outwards
  local x y w h l r t b
  read -r x y w h < <(client)
  read -r l r t b < <(extents)
  case $1 in
    corner) drag $((x + w + $(grip "$r"))) $((y + h + $(grip "$b"))) $((x + w + 200)) $((y + h + 150)) ;;
    right) drag $((x + w + $(grip "$r"))) $((y + h / 2)) $((x + w + 200)) $((y + h / 2)) ;;
    bottom) drag $((x + w / 2)) $((y + h + $(grip "$b"))) $((x + w / 2)) $((y + h + 150)) ;;
  esac
}
for side in corner right bottom; do drag_frame "$side"; done

# The window manager's request, then restoring.
at_form_size() {
  local w h
  read -r _ _ w h < <(client)
  [ "$w $h" = "$form" ] && ! state_has _NET_WM_STATE_MAXIMIZED && ! state_has _NET_WM_STATE_HIDDEN
}
wmctrl -i -r "$window" -b add,maximized_vert,maximized_horz
await "the maximise request did not fill the screen" maximised_over_screen
wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
await "restoring did not bring back the size $form" at_form_size
[ "$offered" = no ] || at_normal || fail "dragging the frame moved the window from $normal to $(client)"
normal=$(client)

# A double click on the title bar, and again.
double_click_title_until "a double click on the title did not maximise" maximised_over_screen
double_click_title_until "a double click on the title did not restore $normal" at_normal

# Minimised and back.
xdotool windowminimize "$window"
await "the window did not minimise" state_has _NET_WM_STATE_HIDDEN
wmctrl -i -a "$window"
await "the window did not come back at $normal" at_normal
[ "$normal" != "$start" ] || centred || fail "after all this the window is not centred any more"

[ "$(running_wm)" = "$wm_name" ] || fail "the window manager is $(running_wm), not $wm_name"

stop_viewer
echo "window_manager_check: under $manager at scale $scale, $starts starts centred; maximise, restore, minimise and fixed size are fine; says resizable: $resizable, offers resizing: $offered"
