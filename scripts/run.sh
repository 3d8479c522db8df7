#!/usr/bin/env bash
# Builds Tavrin and runs it.
#
#   scripts/run.sh             the Linux program, tavrin (build/release/app/tavrin)
#   scripts/run.sh --windows   tavrin.exe under Wine instead (scripts/run-windows.sh)
#
# With a desktop session the window opens there and listens to what the computer plays; the script
# waits until it is closed. Without a display (a server, a container, CI) it starts a virtual display
# (Xvfb), saves a screenshot to build/tavrin-window.png and stops. Without a reachable sound server
# (PipeWire or PulseAudio) it starts a private PulseAudio whose default output is a null sink and
# plays a short synthesised demo piece into it (A minor, 128 BPM), and says so: the window then reads
# the demo, not the computer's audio. Everything it starts is stopped on exit, by its PID.
#
#   TAVRIN_SHOT_SECONDS=20   longest wait for a reading before the screenshot (no display only)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [ "${1:-}" = --windows ]; then
  shift
  exec scripts/run-windows.sh "$@"
fi
if [ $# -gt 0 ]; then
  echo "usage: scripts/run.sh [--windows]" >&2
  exit 2
fi
SHOT_SECONDS=${TAVRIN_SHOT_SECONDS:-20}

source scripts/lib/session.sh
# The shared helpers' progress notes go to a log; this script says what matters itself.
WORK=$ROOT/build/run
RUN=$WORK
mkdir -p "$WORK"
log() { printf '[%s] %s\n' "$(date +%T)" "$*" >>"$WORK/run.log"; }
fail() { echo "run: $*" >&2; exit 1; }

# The release preset configures both programs (tavrin-analyze: FFmpeg, libFLAC, TagLib) and the
# manual pages (scdoc); only the window program is built here.
PACKAGES_SAY=run need_packages build-essential cmake pkg-config python3 libpulse-dev libx11-dev libcairo2-dev \
  libpango1.0-dev fonts-dejavu-core xvfb xdotool imagemagick pulseaudio pulseaudio-utils \
  libavformat-dev libavcodec-dev libavutil-dev libflac-dev libtag1-dev scdoc

cmake --preset release >/dev/null
cmake --build --preset release --target tavrin tavrin_icons -j"$(nproc)"
BIN=$ROOT/build/release/app/tavrin

# Everything started from here on is stopped on every way out, by its PID, last first.
session_traps

HEADLESS=0
if [ -z "${DISPLAY:-}" ]; then
  HEADLESS=1
  XVFB_DPI=96
  start_xvfb
  echo "run: no DISPLAY; started a virtual display $DISPLAY (Xvfb), the window will be saved as a screenshot"
fi

# Is a sound server reachable? Asked without starting one: autospawn off for this question only.
printf 'autospawn = no\n' >"$WORK/no-autospawn.conf"
DEMO=0
if ! PULSE_CLIENTCONFIG=$WORK/no-autospawn.conf pactl info >/dev/null 2>&1; then
  DEMO=1
  rm -rf "$WORK/pulse"
  start_pulse demo:48000:2:Demo

  # The demo piece: the end-to-end tests' synthesised music, chords of A minor over drums at 128 BPM.
  music_gen_ensure release || fail "cannot build the demo's music generator"
  [ -s "$WORK/demo.wav" ] || build/release/testmusic/music_gen "$WORK/demo.wav" 9 minor 128 60 >/dev/null
  echo "run: no sound server reachable: started a private PulseAudio with a null sink as the default"
  echo "run: output and playing a DEMO piece into it (A minor, 128 BPM). The window reads this demo,"
  echo "run: not your computer's audio."
  play_demo() {
    local p
    trap 'kill "$p" 2>/dev/null; exit 0' TERM
    while :; do paplay "$WORK/demo.wav" & p=$!; wait "$p"; done
  }
  spawn demo play_demo
fi

echo "run: starting $BIN"
"$BIN" &
APP=$!
push_cleanup stop_pid "$APP" tavrin

if ((HEADLESS)); then
  WID=
  for _ in $(seq 100); do
    WID=$(xdotool search --onlyvisible --classname '^tavrin$' 2>/dev/null | head -1) && [ -n "$WID" ] && break
    kill -0 "$APP" 2>/dev/null || { echo "run: tavrin exited" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$WID" ] || { echo "run: the window did not appear" >&2; exit 1; }
  # Up to SHOT_SECONDS for a key and tempo in the title, then a moment for the bars to move.
  for _ in $(seq $((SHOT_SECONDS * 10))); do
    [ "$(xdotool getwindowname "$WID" 2>/dev/null)" != Tavrin ] && break
    sleep 0.1
  done
  sleep 2
  import -window "$WID" "$ROOT/build/tavrin-window.png"
  src="your sound server's default output"
  ((DEMO)) && src="the demo piece"
  echo "run: title \"$(xdotool getwindowname "$WID")\" (listening to $src); screenshot saved to build/tavrin-window.png"
else
  ((DEMO)) && echo "run: the demo plays until the window is closed"
  echo "run: close the window to stop"
  wait "$APP" || true
fi
