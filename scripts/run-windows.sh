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

need=(g++-mingw-w64-x86-64-posix cmake wine wine64 xvfb xdotool imagemagick fonts-liberation)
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

cmake --preset windows >/dev/null
cmake --build --preset windows --target tavrin -j"$(nproc)"
EXE=$ROOT/build/windows/app/tavrin.exe

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$ROOT/build/wine-run
PIDS=()
SERVER=0
cleanup() {
  set +e
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[$i]}" 2>/dev/null; done
  ((SERVER)) && wineserver -k 2>/dev/null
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
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  PIDS+=($!)
  export DISPLAY=:$n
  for _ in $(seq 100); do [ -S /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
  [ -S /tmp/.X11-unix/X$n ] || { echo "run: Xvfb did not start" >&2; exit 1; }
fi

# A fresh Wine prefix for every run; its own server, started before wineboot.
echo "run: preparing a fresh Wine prefix in ${WINEPREFIX#"$ROOT"/}"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
SERVER=1
wineboot -i </dev/null >/dev/null 2>&1
if [ -n "${TAVRIN_LOGPIXELS:-}" ]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$TAVRIN_LOGPIXELS" /f \
    >/dev/null 2>&1
fi

# Wine's own complaints (for instance about a missing sound server) go to a log.
echo "run: starting tavrin.exe (Wine's messages: build/tavrin-wine.log)"
wine "$EXE" 2>"$ROOT/build/tavrin-wine.log" &
APP=$!
PIDS+=($APP)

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
