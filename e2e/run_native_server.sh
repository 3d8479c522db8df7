#!/usr/bin/env bash
# Native run 4: the sound server goes away and a new one comes. Music plays until the title shows
# it; then PulseAudio is killed. The status turns to "No audio" with the reason drawn under it, and
# the window keeps running (and answering: ½× still works). A new PulseAudio on the same socket plays
# other music (E major at 100 BPM): the program records from it again by itself, without a restart,
# and the title reads the new music.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/native.sh"
: "${TAVRIN_BIN:?TAVRIN_BIN must name the Linux program tavrin}"

DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
FIRST='Am 8A · 128 BPM — Tavrin'
SECOND='E 12B · 100 BPM — Tavrin'

run_begin native-server
musicA=$(music am128.wav 9 minor 128 180)
musicE=$(music e100.wav 4 major 100 180)
start_xvfb
start_pulse main:48000
start_native
wait_until 10 "the capture stream" capture_from main.monitor || fail "tavrin never recorded from main.monitor"
music_to main "$musicA"
t0=$(now)
title_after "$DEADLINE" "$FIRST" "$t0" "first audio"

kill -KILL "$PULSE_PID"
stop_pid "$PULSE_PID" pulseaudio
stop_pid "$PLAY_PID" paplay
t1=$(now)
wait_for_dot "$WARN" 5 || fail "status did not turn to No audio ($WARN) after the server died"
note "server killed to No audio" "$(elapsed "$t1") s"
no_audio_detail || fail "no reason is drawn under No audio"
shot "$RUN/no-server.png"
alive "$APP_PID" || fail "tavrin exited when the sound server died"
click half  # the window still answers
wait_until 3 "the halved tempo in the title" title_is 'Am 8A · 64 BPM — Tavrin' || fail "½× gave the title '$(title)'"
click double  # 2×
wait_until 3 "the tempo restored in the title" title_is "$FIRST" || fail "2× gave the title '$(title)'"
sleep 2
alive "$APP_PID" || fail "tavrin exited while the sound server was away"

rm -f "$RUN/pulse/native"
start_pulse main:48000
t2=$(now)
wait_until 10 "the capture stream on the new server" capture_from main.monitor ||
  fail "tavrin did not record from the new server"
note "new server to capture" "$(elapsed "$t2") s"
music_to main "$musicE" paplay-new
t3=$(now)
title_after "$DEADLINE" "$SECOND" "$t3" "new server's music"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) on the new server"
log "run native-server: ok"
