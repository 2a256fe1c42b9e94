# Sourced by the checks that run programs on an X server of their own: a work folder and the
# processes the check starts (added to `pids`), both gone when the check ends, and the server.

work=$(mktemp -d)
pids=()
# Ends them in the reverse order of their start, each gone before the next, so that the server
# goes last: a client that loses its server may crash, and KWin, crashed, starts itself again a
# second later on its display, by then perhaps the next check's server, whose window manager it
# replaces. Waits for the server too: one that is still going removes its display's socket as
# it exits, which may by then be the socket of the next check's server on the same display.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb with the given options on a display it picks (written to fd 3) and exports
# DISPLAY; false when the server is not up within a minute, however busy the machine. The
# server does not reset when its last client leaves: a client connecting meanwhile (the program
# a moment after a helper that set something up and left) would be turned away.
start_xvfb() {
  Xvfb -displayfd 3 -noreset "$@" -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || return 1
  export DISPLAY=:$(cat "$work/display")
}

# Runs a test program (or script) and shows its output; fails as it fails, and when it skipped
# a test: the check exists to run them all. The check's name leads its own message.
run_every_test() { # name program [arguments...]
  local name=$1
  shift
  local status=0
  "$@" >"$work/out" 2>&1 || status=$?
  cat "$work/out"
  [ "$status" -eq 0 ] || exit "$status"
  ! grep -q '^\[  SKIPPED \]' "$work/out" || { echo "$name: a test was skipped" >&2; exit 1; }
}
