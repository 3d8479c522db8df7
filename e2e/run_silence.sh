#!/usr/bin/env bash
# Run 4: silence on Wine 10. Music plays until the title shows its key and tempo; then it stops.
# Within PAUSE_DEADLINE seconds the status dot turns to the muted colour of "Paused", and the
# title keeps the last key and tempo; both stay so through some 15 s of silence in which the capture
# stream delivers nothing and is reopened every 5 s.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
: "${TAVRIN_EXE:?TAVRIN_EXE must name tavrin.exe}"

DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
PAUSE_DEADLINE=5
EXPECT='Am 8A · 128 BPM — Tavrin'

run_begin silence
music=$(music am128.wav 9 minor 128 180)
start_xvfb
start_pulse main:48000
start_wine_app
wait_until 20 "the loopback capture stream" capture_open || fail "tavrin.exe never opened a capture stream"
music_to main "$music"
t0=$(now)
title_after "$DEADLINE" "$EXPECT" "$t0" "first audio"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) while music plays"

stop_pid "$PLAY_PID" paplay
t1=$(now)
paused_keeping "$EXPECT" "$PAUSE_DEADLINE" "$t1"
shot "$RUN/paused.png"
# Here Wine's capture stream goes on delivering packets of silence. On Windows a loopback stream
# delivers nothing at all while nothing plays, and tavrin.exe takes it for dead after 5 s and
# reopens it: suspending the sink does the same to Wine's stream. Over 12 s of that, the reopening
# must not show: the window stays "Paused" with the last key and tempo at every look. Measures the
# CPU use meanwhile and counts the capture streams seen.
pid=$(app_unix_pid) || fail "cannot find the tavrin.exe process"
note "CPU of tavrin.exe, silent packets" "$(cpu_percent "$pid" 6) % of one core"
pactl suspend-sink main 1 || fail "cannot suspend the sink"
t2=$(now)
cpu_percent "$pid" 12 >"$RUN/cpu-silence.txt" &
cpu_job=$!
streams=$(capture_streams)
# Looks about once a second for 12 s (screenshots are slow on a busy machine: the time bounds it).
while awk -v a="$t2" -v b="$(now)" 'BEGIN { exit !(b - a < 12) }'; do
  sleep 1
  dot_now "$MUTED" || fail "status left Paused $(elapsed "$t2") s into the silence without packets"
  title_is "$EXPECT" || fail "the title changed during silence: '$(title)'"
  now_streams=$(capture_streams | tr '\n' ' ')
  log "$(elapsed "$t2") s without packets: capture streams $now_streams"
  streams="$streams $now_streams"
done
wait "$cpu_job"
note "CPU of tavrin.exe, reopening" "$(cat "$RUN/cpu-silence.txt") % of one core"
nstreams=$(printf '%s\n' $streams | sort -u | grep -c .)
note "capture streams in $(elapsed "$t2") s without packets" "$nstreams"
((nstreams >= 2)) || fail "the capture stream was not reopened in $(elapsed "$t2") s without packets"
alive "$APP_PID" || fail "tavrin.exe exited"
log "run silence: ok"
