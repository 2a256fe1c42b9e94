#!/usr/bin/env bash
# Runs a test program as it runs under a screen reader: on an X server of its own through Qt's
# xcb platform, in a D-Bus session with the AT-SPI bus, and with Qt's accessibility kept on
# (the offscreen platform has none). Fails when the program fails or skips a test.
# usage: accessibility_check.sh PROGRAM [ARGUMENTS...]
set -euo pipefail

if [ -z "${SMOTRIM_IN_SESSION:-}" ]; then
  SMOTRIM_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

source "$(dirname "$0")/support/xsession.sh"

start_xvfb -screen 0 1280x1024x24 || { echo "accessibility_check: Xvfb did not start" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY

/usr/libexec/at-spi-bus-launcher >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true && break
  sleep 0.1
done

run_every_test accessibility_check "$@"
