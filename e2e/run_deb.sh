#!/usr/bin/env bash
# Native run 6: the Debian package on a clean Debian 12. `apt-get install ./tavrin_*.deb` in a fresh
# minimal bookworm root (a cached debootstrap, seen through an overlay so it stays clean) must pull
# in everything the program needs; the menu entry and the icons must be where desktops look; the
# command of the menu entry must start the program, show its window and read the music played on the
# run's sound server.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/native.sh"
: "${TAVRIN_DEB:?TAVRIN_DEB must name the package tavrin_*.deb}"

DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
EXPECT='Am 8A · 128 BPM — Tavrin'

run_begin deb
music=$(music am128.wav 9 minor 128 180)
start_xvfb
start_pulse main:48000
ROOT_DIR=$RUN/root
deb_root "$ROOT_DIR"
in_root() { chroot "$ROOT_DIR" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

cp -f "$TAVRIN_DEB" "$ROOT_DIR/tmp/"
deb=/tmp/$(basename "$TAVRIN_DEB")
t0=$(now)
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o Dpkg::Options::=--force-unsafe-io "$deb" \
  >"$RUN/apt.log" 2>&1 || fail "apt-get install $deb failed (see $RUN/apt.log)"
note "apt-get install of the package" "$(elapsed "$t0") s, $(grep -c '^Setting up' "$RUN/apt.log") packages"
in_root dpkg -s tavrin >/dev/null 2>&1 || fail "dpkg does not know tavrin"

desktop=$ROOT_DIR/usr/share/applications/tavrin.desktop
[ -f "$desktop" ] || fail "no menu entry in /usr/share/applications"
for n in 16 24 32 48 64 128 256; do
  icon=$ROOT_DIR/usr/share/icons/hicolor/${n}x$n/apps/tavrin.png
  [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${n}x$n" ] || fail "no ${n}x$n icon at ${icon#"$ROOT_DIR"}"
done
grep -qx 'Icon=tavrin' "$desktop" || fail "the menu entry names another icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" >"$RUN/desktop-file-validate.log" 2>&1 ||
    fail "the menu entry is not valid: $(cat "$RUN/desktop-file-validate.log")"
fi
version=$(in_root tavrin --version) || fail "tavrin --version failed"
log "installed: $version"

# The menu's command, as a desktop would run it.
exec_line=$(awk -F= '$1 == "Exec" { print $2; exit }' "$desktop")
[ -n "$exec_line" ] || fail "the menu entry has no Exec line"
APP_T0=$(now)
# shellcheck disable=SC2086 # the Exec line is a command and its arguments
spawn tavrin chroot "$ROOT_DIR" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
  DISPLAY="$DISPLAY" PULSE_SERVER="$PULSE_SERVER" PULSE_CLIENTCONFIG="$PULSE_CLIENTCONFIG" $exec_line
APP_PID=$SPAWNED
wait_until 15 "the Tavrin window" find_native_window || fail "no window appeared (see $RUN/tavrin.log)"
log "window $WID after $(elapsed "$APP_T0") s (pid $APP_PID)"
client_size_ok || fail "wrong client area"
title_is "Tavrin" || fail "title before any audio is '$(title)'"
wait_until 10 "the capture stream" capture_from main.monitor || fail "the installed tavrin never recorded from main.monitor"
music_to main "$music"
t1=$(now)
title_after "$DEADLINE" "$EXPECT" "$t1" "first audio"
shot "$RUN/installed.png"
alive "$APP_PID" || fail "tavrin exited"
log "run deb: ok"
