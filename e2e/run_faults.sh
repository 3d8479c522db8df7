#!/usr/bin/env bash
# Run 5: the sound server and then the default sink go away and come back while music plays, on
# Wine 10. Wine's capture stream dies with them, sometimes with an error and sometimes without a
# word: then tavrin.exe must notice that it delivers nothing (5 s), reopen it, and say "No audio"
# while there is nothing to open. Checks:
#   - music in A minor at 128 BPM: the title reaches "Am 8A · 128 BPM — Tavrin";
#   - the sound server is killed (SIGKILL): within DEAD_DEADLINE s the status dot shows "No audio";
#   - the server is started again (same socket, same sink) and plays E major at 100 BPM: the title
#     follows to "E 12B · 100 BPM — Tavrin" within DEADLINE s and the status is "Listening";
#   - the default sink's module is unloaded: within DEAD_DEADLINE s "No audio" again;
#   - the sink is loaded again, made the default and plays A minor at 128 BPM: the title returns to
#     "Am 8A · 128 BPM — Tavrin" within DEADLINE s, "Listening".
set -uo pipefail
source "$(dirname "$0")/lib.sh"
: "${TAVRIN_EXE:?TAVRIN_EXE must name tavrin.exe}"

DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
# The stream is taken for dead after 5 s without a packet; the failed reopen shows at once.
DEAD_DEADLINE=10
AM='Am 8A · 128 BPM — Tavrin'
E='E 12B · 100 BPM — Tavrin'
SINK_ARGS=(sink_name=main sink_properties=device.description=main rate=48000 channels=2)

run_begin faults
musicA=$(music am128.wav 9 minor 128 180)
musicE=$(music e100.wav 4 major 100 180)
start_xvfb
start_pulse main:48000
start_wine_app
wait_until 20 "the loopback capture stream" capture_open || fail "tavrin.exe never opened a capture stream"
music_to main "$musicA" paplay-1
t0=$(now)
title_after "$DEADLINE" "$AM" "$t0" "first audio"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) while music plays"

# --- the sound server dies and comes back
kill -KILL "$PULSE_PID"
stop_pid "$PULSE_PID" pulseaudio
stop_pid "$PLAY_PID" paplay-1
t1=$(now)
wait_for_dot "$WARN" "$DEAD_DEADLINE" || fail "status is not No audio ($WARN) $DEAD_DEADLINE s after the server died"
note "server killed to No audio" "$(elapsed "$t1") s"
shot "$RUN/server-dead.png"
alive "$APP_PID" || fail "tavrin.exe exited when the server died"
sleep 2
dot_now "$WARN" || fail "status left No audio while the server was still dead"

start_pulse main:48000
t2=$(now)
music_to main "$musicE" paplay-2
title_after "$DEADLINE" "$E" "$t2" "server back"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) after the server came back"

# --- the default sink goes away and comes back
module=$(pactl list short modules | awk '$2 == "module-null-sink" && /sink_name=main/ { print $1; exit }')
[ -n "$module" ] || fail "cannot find the module of the sink 'main'"
pactl unload-module "$module" || fail "cannot unload the sink 'main'"
stop_pid "$PLAY_PID" paplay-2
t3=$(now)
wait_for_dot "$WARN" "$DEAD_DEADLINE" || fail "status is not No audio ($WARN) $DEAD_DEADLINE s after the sink went"
note "sink unloaded to No audio" "$(elapsed "$t3") s"
shot "$RUN/sink-gone.png"

pactl load-module module-null-sink "${SINK_ARGS[@]}" >/dev/null || fail "cannot load the sink 'main' again"
pactl set-default-sink main || fail "cannot make 'main' the default sink again"
t4=$(now)
spawn paplay-3 paplay -d main "$musicA"
title_after "$DEADLINE" "$AM" "$t4" "sink back"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) after the sink came back"
alive "$APP_PID" || fail "tavrin.exe exited"
log "run faults: ok"
