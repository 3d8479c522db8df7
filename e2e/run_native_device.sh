#!/usr/bin/env bash
# Native run 2: the default output changes under the running program. PulseAudio has a stereo
# 48 kHz sink "main" (the default) and a 5.1 96 kHz sink "six". A minor at 128 BPM plays on "main"
# until the title shows it; then that music stops, "six" becomes the default output and E major at
# 100 BPM plays there. The capture must follow to six.monitor, at the new rate and channel count, and
# the title must read "E 12B · 100 BPM — Tavrin" (music it can only hear on the new output).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/native.sh"
: "${TAVRIN_BIN:?TAVRIN_BIN must name the Linux program tavrin}"

DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
FIRST='Am 8A · 128 BPM — Tavrin'
SECOND='E 12B · 100 BPM — Tavrin'

run_begin native-device
musicA=$(music am128.wav 9 minor 128 180)
musicE=$(music e100.wav 4 major 100 180)
start_xvfb
start_pulse main:48000 six:96000:6
start_native
wait_until 10 "the capture stream" capture_from main.monitor || fail "tavrin never recorded from main.monitor"
music_to main "$musicA" paplay-main
t0=$(now)
title_after "$DEADLINE" "$FIRST" "$t0" "first audio"

stop_pid "$PLAY_PID" paplay-main
default_moves_to six
pactl list short source-outputs | grep -q 'float32le 6ch 96000Hz' ||
  fail "the new stream is not 6 channels at 96 kHz: $(pactl list short source-outputs)"
music_to six "$musicE" paplay-six
t2=$(now)
title_after "$DEADLINE" "$SECOND" "$t2" "new output's music"
alive "$APP_PID" || fail "tavrin exited"
log "run native-device: ok"
