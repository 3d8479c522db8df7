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

need=(build-essential cmake pkg-config python3 libpulse-dev libx11-dev libcairo2-dev libpango1.0-dev
      fonts-dejavu-core xvfb xdotool imagemagick pulseaudio pulseaudio-utils)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "run: installing ${missing[*]}"
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
BIN=$ROOT/build/release/app/tavrin
WORK=$ROOT/build/run
mkdir -p "$WORK"

PIDS=()
cleanup() {
  set +e
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[$i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

HEADLESS=0
if [ -z "${DISPLAY:-}" ]; then
  HEADLESS=1
  n=90
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  echo "run: no DISPLAY; starting a virtual display :$n (Xvfb), the window will be saved as a screenshot"
  Xvfb ":$n" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  PIDS+=($!)
  export DISPLAY=:$n
  for _ in $(seq 100); do [ -S /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
  [ -S /tmp/.X11-unix/X$n ] || { echo "run: Xvfb did not start" >&2; exit 1; }
fi

# Is a sound server reachable? Asked without starting one: autospawn off for this question only.
printf 'autospawn = no\n' >"$WORK/no-autospawn.conf"
DEMO=0
if ! PULSE_CLIENTCONFIG=$WORK/no-autospawn.conf pactl info >/dev/null 2>&1; then
  DEMO=1
  dir=$WORK/pulse
  rm -rf "$dir"
  mkdir -p "$dir"
  chmod 700 "$dir"
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
    echo "load-module module-null-sink sink_name=demo sink_properties=device.description=Demo rate=48000 channels=2"
    echo "set-default-sink demo"
  } >"$dir/default.pa"
  cp "$WORK/no-autospawn.conf" "$dir/client.conf"
  HOME=$dir XDG_RUNTIME_DIR=$dir pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no >"$WORK/pulseaudio.log" 2>&1 &
  PIDS+=($!)
  export PULSE_SERVER=unix:$dir/native PULSE_CLIENTCONFIG=$dir/client.conf
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "run: PulseAudio did not start (see build/run/pulseaudio.log)" >&2; exit 1; }

  # The demo piece: the end-to-end tests' synthesised music, chords of A minor over drums at 128 BPM.
  cmake --build --preset release --target music_gen >/dev/null
  [ -s "$WORK/demo.wav" ] || build/release/testmusic/music_gen "$WORK/demo.wav" 9 minor 128 60 >/dev/null
  echo "run: no sound server reachable: started a private PulseAudio with a null sink as the default"
  echo "run: output and playing a DEMO piece into it (A minor, 128 BPM). The window reads this demo,"
  echo "run: not your computer's audio."
  (
    trap 'kill "$p" 2>/dev/null; exit 0' TERM
    while :; do paplay "$WORK/demo.wav" & p=$!; wait "$p"; done
  ) &
  PIDS+=($!)
fi

echo "run: starting $BIN"
"$BIN" &
APP=$!
PIDS+=($APP)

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
