#!/usr/bin/env bash
# Native run 6: the Debian packages on a clean Debian 12. lintian (Debian 12's, as a maintainer
# runs it) finds no error and no warning in either package. `apt-get install ./tavrin_*.deb` in a
# fresh minimal bookworm root (a cached debootstrap, seen through an overlay so it stays clean) must
# pull in everything the program needs; the menu entry, the icons and the AppStream data must be
# where desktops look, and valid; the command of the menu entry must start the program, show its
# window and read the music played on the run's sound server. Then `apt-get install
# ./tavrin-analyze_*.deb` must bring what the file tool needs, FFmpeg included: it analyses an MP3
# of the same music; and man finds both manual pages.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/native.sh"
: "${TAVRIN_DEB:?TAVRIN_DEB must name the package tavrin_*.deb}"
: "${TAVRIN_ANALYZE_DEB:?TAVRIN_ANALYZE_DEB must name the package tavrin-analyze_*.deb}"

DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
EXPECT='Am 8A · 128 BPM — Tavrin'

run_begin deb
music=$(music am128.wav 9 minor 128 180)
start_xvfb
start_pulse main:48000
ROOT_DIR=$RUN/root
deb_root "$ROOT_DIR"
in_root() { chroot "$ROOT_DIR" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# lintian as a maintainer runs it: no error, no warning (infos are allowed). Overrides, where a
# tag is wrong for these packages, would go into the packages with a comment saying why; there are
# none.
t0=$(now)
lintian --fail-on error,warning --display-level '>=info' "$TAVRIN_DEB" "$TAVRIN_ANALYZE_DEB" \
  >"$RUN/lintian.log" 2>&1 || fail "lintian finds fault with the packages: $(grep -v '^I:' "$RUN/lintian.log")"
note "lintian" "$(elapsed "$t0") s, $(grep -c '^[EW]:' "$RUN/lintian.log") errors and warnings, $(grep -c '^I:' "$RUN/lintian.log") infos"
for d in "$TAVRIN_DEB" "$TAVRIN_ANALYZE_DEB"; do
  note "$(dpkg-deb -f "$d" Package) package" "$(stat -c %s "$d") bytes, Installed-Size $(dpkg-deb -f "$d" Installed-Size) KiB"
done

# apt_install LOG PACKAGE... — installs into the root, recommended packages left out: the
# dependencies alone must be enough.
apt_install() {
  local log=$1
  shift
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o Dpkg::Options::=--force-unsafe-io "$@" >"$log" 2>&1
}
cp -f "$TAVRIN_DEB" "$TAVRIN_ANALYZE_DEB" "$ROOT_DIR/tmp/"
deb=/tmp/$(basename "$TAVRIN_DEB")
t0=$(now)
apt_install "$RUN/apt.log" "$deb" || fail "apt-get install $deb failed (see $RUN/apt.log)"
note "apt-get install of the package" "$(elapsed "$t0") s, $(grep -c '^Setting up' "$RUN/apt.log") packages"
in_root dpkg -s tavrin >/dev/null 2>&1 || fail "dpkg does not know tavrin"
# The window's package brings nothing of the file tool's: no FFmpeg, no TagLib.
for p in libavformat59 libtag1v5; do
  in_root dpkg -s "$p" >/dev/null 2>&1 && fail "installing tavrin brought $p, which only tavrin-analyze needs"
done

desktop=$ROOT_DIR/usr/share/applications/tavrin.desktop
[ -f "$desktop" ] || fail "no menu entry in /usr/share/applications"
for n in 16 24 32 48 64 128 256; do
  icon=$ROOT_DIR/usr/share/icons/hicolor/${n}x$n/apps/tavrin.png
  [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${n}x$n" ] || fail "no ${n}x$n icon at ${icon#"$ROOT_DIR"}"
done
grep -qx 'Icon=tavrin' "$desktop" || fail "the menu entry names another icon"
desktop-file-validate "$desktop" >"$RUN/desktop-file-validate.log" 2>&1 ||
  fail "the menu entry is not valid: $(cat "$RUN/desktop-file-validate.log")"
metainfo=$ROOT_DIR/usr/share/metainfo/tavrin.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream data in /usr/share/metainfo"
appstreamcli validate --no-net "$metainfo" >"$RUN/appstreamcli.log" 2>&1 ||
  fail "the AppStream data is not valid: $(cat "$RUN/appstreamcli.log")"
grep -q '<launchable type="desktop-id">tavrin.desktop</launchable>' "$metainfo" ||
  fail "the AppStream data does not launch tavrin.desktop"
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

# The file tool's package: its dependencies, FFmpeg's libraries among them, must let it read an MP3.
deb=/tmp/$(basename "$TAVRIN_ANALYZE_DEB")
t0=$(now)
apt_install "$RUN/apt-analyze.log" "$deb" || fail "apt-get install $deb failed (see $RUN/apt-analyze.log)"
note "apt-get install of tavrin-analyze" "$(elapsed "$t0") s, $(grep -c '^Setting up' "$RUN/apt-analyze.log") packages"
version=$(in_root tavrin-analyze --version | head -1)
[ "$version" = "tavrin-analyze $(dpkg-deb -f "$TAVRIN_ANALYZE_DEB" Version)" ] ||
  fail "tavrin-analyze --version says '$version'"
ffmpeg -nostdin -hide_banner -loglevel error -t 30 -i "$music" -b:a 192k -y "$ROOT_DIR/tmp/am128.mp3" ||
  fail "cannot make the MP3"
result=$(in_root tavrin-analyze /tmp/am128.mp3 2>"$RUN/analyze.err") ||
  fail "tavrin-analyze failed on an MP3: $(cat "$RUN/analyze.err")"
log "installed tavrin-analyze: $result"
[[ $result == *"| overall Am 8A, 128 BPM" ]] || fail "tavrin-analyze read the MP3 wrong: $result"
[ -f "$ROOT_DIR/usr/share/bash-completion/completions/tavrin-analyze" ] || fail "no bash completion"

# The manual pages, as man finds them (man-db is no dependency of either package; a desktop has it).
apt_install "$RUN/apt-man.log" man-db || fail "cannot install man-db (see $RUN/apt-man.log)"
pages=$(in_root man -w tavrin tavrin-analyze) || fail "man does not find both pages: $pages"
[ "$(echo "$pages" | wc -l)" = 2 ] || fail "man -w found: $pages"
log "manual pages: $(echo $pages)"
in_root sh -c 'MANWIDTH=80 man tavrin-analyze 2>&1 >/dev/null' >"$RUN/man.err"
[ ! -s "$RUN/man.err" ] || fail "man tavrin-analyze complains: $(cat "$RUN/man.err")"
log "run deb: ok"
