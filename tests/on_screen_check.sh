#!/usr/bin/env bash
# Runs a test program on an X server of its own through Qt's xcb platform, where what a window
# shows is read back from the server. Fails when the program fails or skips a test.
# usage: on_screen_check.sh PROGRAM [ARGUMENTS...]
set -euo pipefail

source "$(dirname "$0")/support/xsession.sh"

start_xvfb -screen 0 1024x768x24 || { echo "on_screen_check: Xvfb did not start" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

run_every_test on_screen_check "$@"
