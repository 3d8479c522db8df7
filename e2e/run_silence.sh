#!/usr/bin/env bash
# Run 4: silence on Wine 10. Music plays until the title shows its key and tempo; then it stops.
# Within PAUSE_DEADLINE seconds the status dot turns to the muted colour of "Paused", and the
# title keeps the last key and tempo.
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
enter_chroot
use_wine_chroot
start_wineserver
start_app
wait_until 20 "the loopback capture stream" capture_open || fail "tavrin.exe never opened a capture stream"
spawn paplay paplay -d main "$music"
PLAY_PID=$SPAWNED
t0=$(now)
wait_until "$DEADLINE" "title '$EXPECT'" title_is "$EXPECT" || fail "title is '$(title)' after $DEADLINE s of music"
note "first audio to correct title" "$(elapsed "$t0") s"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) while music plays"

stop_pid "$PLAY_PID" paplay
t1=$(now)
wait_for_dot "$MUTED" "$PAUSE_DEADLINE" || fail "status did not turn Paused ($MUTED) within $PAUSE_DEADLINE s"
note "music stop to Paused" "$(elapsed "$t1") s"
title_is "$EXPECT" || fail "the title lost the key and tempo in silence: '$(title)'"
shot "$RUN/paused.png"
# Still paused, still showing the last results, a little later.
sleep 2
dot_now "$MUTED" || fail "status left Paused during silence"
title_is "$EXPECT" || fail "the title changed during silence: '$(title)'"
alive "$APP_PID" || fail "tavrin.exe exited"
log "run silence: ok"
