#!/usr/bin/env bash
# What a user gets from `cmake --install`: installs the build into a temporary prefix, checks
# the file list, validates the launcher entry and the AppStream metadata with the desktop's
# own tools, and runs the installed programs: the thumbnailer by the command its entry gives
# must write a PNG of the clip's first frame; the viewer must say plainly that it has no
# display, and under an X server of this test's own it loads a system clip through the
# installed engine module and quits with status 0.
# usage: install_check.sh BUILD_DIR APP_ID BINDIR LIBDIR DATADIR MANDIR DOCDIR CLIP
set -euo pipefail
build=$1 id=$2 bindir=$3 libdir=$4 datadir=$5 mandir=$6 docdir=$7 clip=$8

source "$(dirname "$0")/support/xsession.sh"
fail() { echo "install_check: $*" >&2; exit 1; }
# Polls a condition (a command) every 0.1 s for up to `tenths` tenths of a second; false when
# it never held.
within() {
  local tenths=$1; shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Exactly these files, nothing missing and nothing stray.
expected=("$bindir/smotrim" "$bindir/smotrim-probe" "$bindir/smotrim-thumbnailer"
          "$libdir/smotrim/libsmotrim-engine.so"
          "$datadir/applications/$id.desktop" "$datadir/thumbnailers/smotrim.thumbnailer"
          "$datadir/metainfo/$id.metainfo.xml"
          "$datadir/icons/hicolor/scalable/apps/$id.svg"
          "$mandir/man1/smotrim.1.gz" "$mandir/man1/smotrim-probe.1.gz"
          "$mandir/man1/smotrim-thumbnailer.1.gz"
          "$docdir/LICENSE" "$docdir/copyright" "$docdir/changelog.gz")
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  expected+=("$datadir/icons/hicolor/${size}x$size/apps/$id.png")
done
diff -u <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort) ||
  fail "the installed files differ from the list above (- expected, + installed)"

# A PNG's width and height, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4, $7 * 256 + $8 }'; }
# Each icon is drawn at the size of the folder it is in.
for size in "${sizes[@]}"; do
  read -r width height < <(png_size "$prefix/$datadir/icons/hicolor/${size}x$size/apps/$id.png")
  [ "$width $height" = "$size $size" ] || fail "the ${size}px icon is ${width}x$height"
done
grep -q '^Exec=smotrim$' "$prefix/$datadir/applications/$id.desktop" || fail "Exec is not the bare program"
grep -q "^Icon=$id\$" "$prefix/$datadir/applications/$id.desktop" || fail "Icon is not the id"
cmp -s "$prefix/$docdir/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL 3"

desktop-file-validate "$prefix/$datadir/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/$datadir/metainfo/$id.metainfo.xml"

"$prefix/$bindir/smotrim-probe" "$clip" | grep '^frames=' >/dev/null || fail "the installed probe reads no clip"

# The thumbnailer's entry, run as a file manager runs it: the program found on the PATH, %i the
# clip, %o the picture, %s the size. The clip's 96 x 80 frame becomes a 64 x 53 PNG.
entry=$prefix/$datadir/thumbnailers/smotrim.thumbnailer
[ "$(head -n1 "$entry")" = "[Thumbnailer Entry]" ] || fail "the thumbnailer entry has no [Thumbnailer Entry] group"
grep -qx 'TryExec=smotrim-thumbnailer' "$entry" || fail "TryExec is not the bare thumbnailer"
types=$(sed -n 's/^MimeType=/;/p' "$entry")
for type in video/x-msvideo video/avi video/msvideo video/vnd.avi; do
  [[ $types == *";$type;"* ]] || fail "the thumbnailer entry lacks $type"
done
exec_line=$(sed -n 's/^Exec=//p' "$entry")
read -ra command <<<"$exec_line"
for i in "${!command[@]}"; do
  case ${command[$i]} in
    %i) command[$i]=$clip ;; %o) command[$i]=$work/thumbnail.png ;; %s) command[$i]=64 ;;
  esac
done
PATH=$prefix/$bindir:$PATH "${command[@]}" || fail "the thumbnailer failed: $exec_line"
[ "$(png_size "$work/thumbnail.png")" = "64 53" ] || fail "the thumbnail is $(png_size "$work/thumbnail.png")"

# No display: a plain message and status 1, not Qt's abort.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/$bindir/smotrim" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] && grep -q 'DISPLAY' "$work/err" || fail "without a display: status $status, $(cat "$work/err")"

# A display of this test's own; Xvfb picks a free number and writes it to fd 3. It keeps its
# keymap when its last client leaves (-noreset).
start_xvfb -screen 0 800x600x24 || fail "Xvfb did not start"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# "В" gets a key of its own before the viewer starts. Left to xdotool, a key missing from the
# keymap is bound for the moment of the keypress and unbound at once: a viewer that reads the
# keymap only after that (a busy machine) finds no symbol on the key, and the keypress is lost.
xmodmap -e 'keycode any = Cyrillic_ve'
# (grep reads the whole list: one that quits at the match fails the writer, under pipefail)
xmodmap -pke | grep -w Cyrillic_ve >/dev/null || fail "the X server's keymap took no key for В"

"$prefix/$bindir/smotrim" 2>"$work/viewer-err" &
viewer=$!
pids+=("$viewer")
window=$(timeout 60 xdotool search --sync --onlyvisible --name 'Смотрим') || fail "no window appeared"
# The engine module loads in the background once the window is up: the installed one.
module=$(readlink -f "$prefix/$libdir/smotrim/libsmotrim-engine.so")
for _ in $(seq 300); do grep -qF "$module" "/proc/$viewer/maps" && break; sleep 0.1; done
grep -qF "$module" "/proc/$viewer/maps" || fail "the installed engine module was not loaded"

# The window's picture once it stays the same for 0.2 s: painted.
picture() { import -window "$window" png:- | md5sum; }
settled() { local a; a=$(picture); sleep 0.2; [ "$a" = "$(picture)" ]; }
within 50 settled || fail "the window's picture does not settle"
before=$(picture)
# Only the window of the viewer's own is up, or also a menu, or a menu and its submenu.
windows() { [ "$(xdotool search --onlyvisible --pid "$viewer" | wc -l)" -eq "$1" ]; }
# "Файл" is the first title of the menu bar; v opens "Системные .avi", a picks aviFindFile.
xdotool mousemove --window "$window" 20 10 click 1
within 100 windows 2 || fail "the menu Файл did not open"
xdotool key v
within 100 windows 3 || fail "the menu Системные .avi did not open"
xdotool key a
# Only the window: no menu left open, no error report; and the clip on it.
loaded() { windows 1 && [ "$(picture)" != "$before" ]; }
within 100 loaded || fail "the system clip did not show (or a box is up)"

# Alt+В chooses "Выход".
xdotool key alt+Cyrillic_ve
ended() { ! kill -0 "$viewer" 2>/dev/null; }
within 100 ended || fail "the viewer did not end on Alt+В"
status=0
wait "$viewer" || status=$?
[ "$status" -eq 0 ] || fail "the viewer ended with status $status: $(cat "$work/viewer-err")"
echo "install_check: installed files, launcher entry, metadata and the installed viewer are fine"
