#!/usr/bin/env bash
# CPU of the whole Linux program in its three everyday states, beside a terminal
# audio visualiser (cava: 60 frames a second, 12 bars, raw output to /dev/null)
# reading the same sound server in the same run:
#   listening  test music (A minor, 128 BPM) playing into the default sink
#   paused     the music stopped: "Paused", nothing moves
#   no audio   the sound server gone: "No audio", the capture side retrying
# on a private Xvfb at 96 dpi and a private PulseAudio whose default output is a
# 48 kHz stereo null sink (the end-to-end runs' helpers, e2e/lib.sh). Each figure
# is the median of REPS windows of SECONDS_EACH seconds, in % of one core, read
# from /proc (schedstat: nanoseconds on a CPU, every thread of the process). The
# window thread's wake-ups are its context switches (voluntary and not) a second.
#
#   bench/window_states.sh [TAVRIN [BEFORE]]
#     TAVRIN  the program (default build/native/app/tavrin)
#     BEFORE  another build of it, measured the same way in the same run (optional)
set -uo pipefail
cd "$(dirname "$0")/.."
export TAVRIN_LAYOUT=${TAVRIN_LAYOUT:-$PWD/build/native/e2e/tavrin-layout}
source e2e/lib.sh
source e2e/native.sh
PROGRAMS=("$(realpath "${1:-build/native/app/tavrin}")")
[ -n "${2:-}" ] && PROGRAMS+=("$(realpath "$2")")
REPS=${REPS:-3}
SECONDS_EACH=${SECONDS_EACH:-20}

run_begin bench-window-states
music=$(music am128-long.wav 9 minor 128 600)
start_xvfb
start_pulse main:48000

# busy PID: nanoseconds on a CPU of every thread of PID.
busy() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
# switches PID TID: context switches of one thread so far.
switches() { awk '/ctxt_switches/ { s += $2 } END { print s }' "/proc/$1/task/$2/status"; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# measure STATE NAME:PID... — REPS windows; one line per process: CPU %, and for
# tavrin its window thread's CPU % and wake-ups a second.
measure() {
  local state=$1; shift
  local p name pid r
  declare -A cpu=() win=() wake=()
  for ((r = 0; r < REPS; r++)); do
    declare -A b0=() w0=() s0=()
    local t0 t1
    t0=$(date +%s%N)
    for p in "$@"; do
      name=${p%%:*} pid=${p#*:}
      b0[$name]=$(busy "$pid")
      w0[$name]=$(awk '{ print $1 }' "/proc/$pid/task/$pid/schedstat")
      s0[$name]=$(switches "$pid" "$pid")
    done
    sleep "$SECONDS_EACH"
    t1=$(date +%s%N)
    for p in "$@"; do
      name=${p%%:*} pid=${p#*:}
      alive "$pid" || fail "$name ended during the $state measurement"
      cpu[$name]+="$(awk -v a="${b0[$name]}" -v b="$(busy "$pid")" -v t="$((t1 - t0))" 'BEGIN { printf "%.3f", 100 * (b - a) / t }') "
      win[$name]+="$(awk -v a="${w0[$name]}" -v b="$(awk '{ print $1 }' "/proc/$pid/task/$pid/schedstat")" -v t="$((t1 - t0))" 'BEGIN { printf "%.3f", 100 * (b - a) / t }') "
      wake[$name]+="$(awk -v a="${s0[$name]}" -v b="$(switches "$pid" "$pid")" -v t="$((t1 - t0))" 'BEGIN { printf "%.1f", (b - a) / (t / 1e9) }') "
    done
  done
  for p in "$@"; do
    name=${p%%:*}
    if [[ $name == tavrin* ]]; then
      printf '%-10s %-14s %6.2f %% of a core (runs: %s); window thread %.2f %%, %s wake-ups/s\n' \
        "$state" "$name" "$(tr ' ' '\n' <<<"${cpu[$name]}" | grep . | median)" "${cpu[$name]% }" \
        "$(tr ' ' '\n' <<<"${win[$name]}" | grep . | median)" \
        "$(tr ' ' '\n' <<<"${wake[$name]}" | grep . | median)" | tee -a "$RUN/figures.txt"
    else
      printf '%-10s %-14s %6.2f %% of a core (runs: %s)\n' "$state" "$name" \
        "$(tr ' ' '\n' <<<"${cpu[$name]}" | grep . | median)" "${cpu[$name]% }" | tee -a "$RUN/figures.txt"
    fi
  done
}

# The programs, each with its own window.
TARGETS=()
i=0
for prog in "${PROGRAMS[@]}"; do
  name=tavrin$([ "$i" -gt 0 ] && echo "-before")
  spawn "$name" "$prog"
  TARGETS+=("$name:$SPAWNED")
  i=$((i + 1))
done
wait_until 10 "the capture streams" sh -c "[ \$(pactl list short source-outputs | wc -l) -ge ${#PROGRAMS[@]} ]" ||
  fail "the programs never recorded"

# cava on the default sink's monitor of the same server.
cat >"$RUN/cava.conf" <<EOF
[general]
framerate = 60
bars = 12
[input]
method = pulse
source = main.monitor
[output]
method = raw
raw_target = /dev/null
data_format = binary
EOF
spawn cava cava -p "$RUN/cava.conf"
CAVA_PID=$SPAWNED

music_to main "$music"
wait_until 40 "the reading in the title" sh -c 'xdotool search --name "Am 8A · 128 BPM" >/dev/null' ||
  fail "no reading in 40 s"
sleep 3
measure listening "${TARGETS[@]}" "cava:$CAVA_PID"

stop_pid "$PLAY_PID" paplay
sleep 5  # "Paused" after a second of silence; then nothing moves
measure paused "${TARGETS[@]}" "cava:$CAVA_PID"

stop_pid "$CAVA_PID" cava
stop_pid "$PULSE_PID" pulseaudio
sleep 5
measure "no audio" "${TARGETS[@]}"
log "figures in $RUN/figures.txt"
