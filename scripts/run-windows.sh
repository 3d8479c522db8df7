#!/usr/bin/env bash
# Builds tavrin.exe and runs it (scripts/run.sh --windows comes here). On Linux it runs under Wine: with a display the
# window opens there and the script waits until it is closed; without one it
# starts a virtual display (Xvfb), saves a screenshot to build/tavrin-window.png
# after a few seconds and stops. Everything it starts is stopped on exit.
#
# Wine 8 (Debian 12) cannot capture the playback device in loopback, so there the
# window says "No audio" with the capture error; on Windows it listens.
#
#   TAVRIN_SHOT_SECONDS=5   seconds before the screenshot (no display only)
#   TAVRIN_LOGPIXELS=144    run at another resolution (96 dots per inch = scale 1)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SHOT_SECONDS=${TAVRIN_SHOT_SECONDS:-5}

source scripts/lib/session.sh
# The shared helpers' progress notes go to a log; this script says what matters itself.
RUN=$ROOT/build/run-windows
mkdir -p "$RUN"
log() { printf '[%s] %s\n' "$(date +%T)" "$*" >>"$RUN/run.log"; }
fail() { echo "run: $*" >&2; exit 1; }

PACKAGES_SAY=run need_packages g++-mingw-w64-x86-64-posix cmake wine wine64 xvfb xdotool imagemagick fonts-liberation

cmake --preset windows >/dev/null
cmake --build --preset windows --target tavrin -j"$(nproc)"
EXE=$ROOT/build/windows/app/tavrin.exe

# Everything started from here on is stopped on every way out, by its PID, last first.
session_traps

HEADLESS=0
if [ -z "${DISPLAY:-}" ]; then
  HEADLESS=1
  start_xvfb
  echo "run: no DISPLAY; started a virtual display $DISPLAY (Xvfb), the window will be saved as a screenshot"
fi

# A fresh Wine prefix for every run (a copy of one made once in build/cache), its own server
# started before any program.
echo "run: preparing a fresh Wine prefix in ${RUN#"$ROOT"/}/pfx"
PREFIX_CACHE=$ROOT/build/cache
use_wine_host
start_wineserver
if [ -n "${TAVRIN_LOGPIXELS:-}" ]; then
  wine_reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$TAVRIN_LOGPIXELS" /f
fi

# Wine's own complaints (for instance about a missing sound server) go to a log.
echo "run: starting tavrin.exe (Wine's messages: ${RUN#"$ROOT"/}/tavrin.log)"
spawn tavrin "${WINE_CMD[@]}" wine "$EXE"
APP=$SPAWNED

if ((HEADLESS)); then
  WID=
  for _ in $(seq 100); do
    WID=$(xdotool search --onlyvisible --class 'tavrin.exe' 2>/dev/null | head -1) && [ -n "$WID" ] && break
    sleep 0.1
  done
  [ -n "$WID" ] || { echo "run: the window did not appear" >&2; exit 1; }
  sleep "$SHOT_SECONDS"
  import -window "$WID" "$ROOT/build/tavrin-window.png"
  echo "run: title \"$(xdotool getwindowname "$WID")\"; screenshot saved to build/tavrin-window.png"
else
  echo "run: close the window to stop"
  wait "$APP" || true
fi
