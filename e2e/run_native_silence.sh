#!/usr/bin/env bash
# Native run 3: the music stops. Music plays until the title shows its key and tempo; then it stops.
# PulseAudio's null sink then delivers nothing at all, a stalled stream that must read as silence:
# within PAUSE_DEADLINE seconds the status dot turns to the muted colour of "Paused", and the title
# keeps the last key and tempo.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/native.sh"
: "${TAVRIN_BIN:?TAVRIN_BIN must name the Linux program tavrin}"

DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
PAUSE_DEADLINE=5
EXPECT='Am 8A · 128 BPM — Tavrin'

run_begin native-silence
music=$(music am128.wav 9 minor 128 180)
start_xvfb
start_pulse main:48000
start_native
wait_until 10 "the capture stream" capture_from main.monitor || fail "tavrin never recorded from main.monitor"
music_to main "$music"
t0=$(now)
title_after "$DEADLINE" "$EXPECT" "$t0" "first audio"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) while music plays"

stop_pid "$PLAY_PID" paplay
t1=$(now)
paused_keeping "$EXPECT" "$PAUSE_DEADLINE" "$t1"
shot "$RUN/paused.png"
note "CPU of tavrin paused" "$(cpu_percent "$APP_PID" 5) % of one core"
dot_now "$MUTED" || fail "status left Paused during silence"
title_is "$EXPECT" || fail "the title changed during silence: '$(title)'"
alive "$APP_PID" || fail "tavrin exited"
log "run native-silence: ok"
