#!/usr/bin/env bash
# CPU of the Linux window's threads while the bars move, and the program's
# resident memory: the test build of the program (synthesised music through the
# capture session, the real X11 window, Cairo and Pango) on a private Xvfb, at
# 96 dpi (scale 1) and 144 dpi (scale 1.5). Each figure is the median of REPS
# windows of SECONDS each, read from /proc (schedstat: nanoseconds on a CPU).
#
#   bench/window_cpu.sh [FIXTURE]   (default build/native/tests/app/tavrin_window_fixture)
set -uo pipefail
cd "$(dirname "$0")/.."
FIXTURE=${1:-build/native/tests/app/tavrin_window_fixture}
REPS=${REPS:-5}
SECONDS_EACH=${SECONDS_EACH:-6}
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[$i]}" 2>/dev/null && wait "${PIDS[$i]}" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

oncpu() { awk '{ print $1 }' "/proc/$1/task/$2/schedstat"; }  # ns
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

for dpi in 96 144; do
  rm -f "$WORK/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi "$dpi" -nolisten tcp -noreset 3>"$WORK/display" >/dev/null 2>&1 &
  xvfb=$!
  PIDS+=("$xvfb")
  for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$WORK/display")"
  # The window scales with Xft.dpi alone, as a desktop session sets it.
  echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
  "$FIXTURE" music >/dev/null 2>&1 &
  pid=$!
  PIDS+=("$pid")
  # Until the reading is there and the bars follow the music.
  for _ in $(seq 400); do
    w=$(xdotool search --name 'BPM' 2>/dev/null | head -1)
    [ -n "$w" ] && break
    sleep 0.1
  done
  sleep 2
  capture=$(ls "/proc/$pid/task" | grep -v "^$pid\$" | head -1)
  : >"$WORK/window" && : >"$WORK/capture" && : >"$WORK/rss"
  for _ in $(seq "$REPS"); do
    w0=$(oncpu "$pid" "$pid"); c0=$(oncpu "$pid" "$capture"); t0=$(date +%s%N)
    sleep "$SECONDS_EACH"
    w1=$(oncpu "$pid" "$pid"); c1=$(oncpu "$pid" "$capture"); t1=$(date +%s%N)
    awk -v a="$w0" -v b="$w1" -v t="$((t1 - t0))" 'BEGIN { printf "%.2f\n", 100 * (b - a) / t }' >>"$WORK/window"
    awk -v a="$c0" -v b="$c1" -v t="$((t1 - t0))" 'BEGIN { printf "%.2f\n", 100 * (b - a) / t }' >>"$WORK/capture"
    awk '/VmRSS/ { print $2 / 1024 }' "/proc/$pid/status" >>"$WORK/rss"
  done
  scale=$(awk -v d="$dpi" 'BEGIN { print d / 96 }')
  printf 'scale %s: window thread %s %% of a core (runs: %s), capture thread %s %%, resident %s MiB\n' \
    "$scale" "$(median <"$WORK/window")" "$(tr '\n' ' ' <"$WORK/window" | sed 's/ $//')" \
    "$(median <"$WORK/capture")" "$(median <"$WORK/rss")"
  kill "$pid" "$xvfb" 2>/dev/null
  wait "$pid" "$xvfb" 2>/dev/null
done
