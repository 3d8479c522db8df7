#!/usr/bin/env bash
# Run 1: the window and the failure path, on this machine's Wine 8, which cannot do loopback
# capture (opening the capture stream fails). Checks:
#   - the window appears with a 360 × 428 client area and the title "Tavrin";
#   - the status dot shows the warning colour of "No audio", and capture is retried about once a
#     second (each attempt opens and closes a stream on the sound server) while the program stays up;
#   - with LogPixels 144 the client area is 540 × 642 and the dot is still there, scaled;
#   - with no sound server at all the status is "No audio" too and the program stays up.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
: "${TAVRIN_EXE:?TAVRIN_EXE must name tavrin.exe}"


run_begin window
start_xvfb
start_pulse out:48000
use_wine_host
start_wineserver

# --- scale 1, sound server up, loopback refused by Wine 8
spawn pactl-events pactl subscribe
EVENTS_PID=$SPAWNED
start_app
client_size_ok || fail "wrong client area"
wait_until 5 'title "Tavrin"' title_is "Tavrin" || fail "title is '$(title)'"
wait_for_dot "$WARN" 10 || fail "the status dot never showed $WARN (No audio)"
shot "$RUN/no-audio.png"
# Retrying: each capture attempt opens a stream on the sound server and drops it when the capture
# stream cannot be had. Count the streams created over a few seconds.
t0=$(now)
count_streams() { grep -c "'new' on sink-input\|'new' on source-output" "$RUN/pactl-events.log"; }
first=$(count_streams)
wait_until 10 "three more capture attempts" eval '[ $(($(count_streams) - first)) -ge 3 ]' ||
  fail "capture is not retried (streams opened: $(count_streams))"
took=$(elapsed "$t0")
note "retry: 3 attempts in" "$took s"
# The supervisor pauses a second between attempts; three in well under that is a busy loop.
awk -v t="$took" 'BEGIN { exit !(t >= 1.5) }' || fail "three capture attempts in $took s: no pause between attempts"
alive "$APP_PID" || fail "tavrin.exe exited"
wait_for_dot "$WARN" 2 || fail "status changed while retrying"
stop_app
stop_pid "$EVENTS_PID" pactl-events

# --- LogPixels 144: everything scales by 1.5
wine_reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f || fail "cannot set LogPixels"
layout_at 144
start_app tavrin-144dpi
client_size_ok || fail "wrong client area at 144 dpi"
title_is "Tavrin" || fail "title at 144 dpi is '$(title)'"
wait_for_dot "$WARN" 10 || fail "no $WARN status dot at 144 dpi"
shot "$RUN/no-audio-144dpi.png"
stop_app
wine_reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f
layout_at 96

# --- no sound server at all
stop_pid "$PULSE_PID" pulseaudio
pactl_ok && fail "the sound server is still answering"
start_app tavrin-no-server
client_size_ok || fail "wrong client area without a sound server"
wait_for_dot "$WARN" 10 || fail "no $WARN status dot without a sound server"
shot "$RUN/no-server.png"
# It keeps running: still up and still showing the warning a few seconds (several retries) later.
# (An interval is the point here: capture is attempted about once a second.)
sleep 3
alive "$APP_PID" || fail "tavrin.exe exited without a sound server"
dot_now "$WARN" || fail "status changed without a sound server"
title_is "Tavrin" || fail "title without a sound server is '$(title)'"
log "run window: ok"
