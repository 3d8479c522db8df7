#!/usr/bin/env bash
# Native run 5: the same program on PipeWire (with WirePlumber and its PulseAudio service, on a
# private D-Bus session bus) instead of PulseAudio. A minor at 128 BPM on the stereo 48 kHz default
# output "main" → its title; then "six" (5.1 at 96 kHz) becomes the default and plays E major at
# 100 BPM → the capture follows and the title reads it; then the music stops → "Paused" (PipeWire's
# monitor goes on delivering zeros rather than nothing).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/native.sh"
: "${TAVRIN_BIN:?TAVRIN_BIN must name the Linux program tavrin}"

DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
FIRST='Am 8A · 128 BPM — Tavrin'
SECOND='E 12B · 100 BPM — Tavrin'

run_begin native-pipewire
musicA=$(music am128.wav 9 minor 128 180)
musicE=$(music e100.wav 4 major 100 180)
start_xvfb
start_pipewire main:48000 six:96000:6
start_native
wait_until 10 "the capture stream" capture_from main.monitor || fail "tavrin never recorded from main.monitor"
music_to main "$musicA" paplay-main
t0=$(now)
title_after "$DEADLINE" "$FIRST" "$t0" "first audio"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) while music plays"
note "CPU of tavrin listening" "$(cpu_percent "$APP_PID" 5) % of one core"

stop_pid "$PLAY_PID" paplay-main
default_moves_to six
music_to six "$musicE" paplay-six
t2=$(now)
title_after "$DEADLINE" "$SECOND" "$t2" "new output's music"

stop_pid "$PLAY_PID" paplay-six
t3=$(now)
paused_keeping "$SECOND" 5 "$t3"
alive "$APP_PID" || fail "tavrin exited"
log "run native-pipewire: ok"
