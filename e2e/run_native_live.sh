#!/usr/bin/env bash
# Native run 1: the Linux program `tavrin` listening to a private PulseAudio server whose default
# output (a null sink) plays test music in A minor at 128 BPM. Checks:
#   - the window appears with a 360 × 428 client area and the title "Tavrin";
#   - the title reaches "Am 8A · 128 BPM — Tavrin" within LIVE_DEADLINE seconds of the first audio;
#   - a click on ½× halves the tempo in the title;
#   - Reset turns the title back to "Tavrin", and the key and tempo come back.
# Keeps a screenshot of the listening window (build/e2e/native-live/tavrin-linux.png, copied to
# docs/) and measures the time to the right title, the CPU use of the program (and of each of its
# threads) while it listens, and its resident memory.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/native.sh"
: "${TAVRIN_BIN:?TAVRIN_BIN must name the Linux program tavrin}"

LIVE_DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
EXPECT='Am 8A · 128 BPM — Tavrin'
HALVED='Am 8A · 64 BPM — Tavrin'

run_begin native-live
music=$(music am128.wav 9 minor 128 180)
start_xvfb
start_pulse main:48000
start_native
client_size_ok || fail "wrong client area"
title_is "Tavrin" || fail "title before any audio is '$(title)'"
wait_until 10 "the capture stream" capture_from main.monitor || fail "tavrin never recorded from main.monitor"

music_to main "$music"
t0=$(now)
title_after "$LIVE_DEADLINE" "$EXPECT" "$t0" "first audio"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) while music plays"

if wait_until 40 "a stable tempo (bright digits)" tempo_bright; then
  note "first audio to stable tempo" "$(elapsed "$t0") s"
else
  log "the tempo is not drawn as stable yet; keeping the screenshot anyway"
fi
shot "$RUN/tavrin-linux.png" || fail "no screenshot"
cp -f "$RUN/tavrin-linux.png" "$E2E_ROOT/docs/tavrin-linux.png"

note "CPU of tavrin listening" "$(cpu_percent "$APP_PID" 10) % of one core"
note "threads listening" "$(cpu_threads "$APP_PID" 5)"
note "resident memory listening" "$(rss_mib "$APP_PID") MiB"
title_is "$EXPECT" || fail "title changed to '$(title)' while listening"

click half  # ½×
wait_until 3 "title '$HALVED'" title_is "$HALVED" || fail "½× gave the title '$(title)'"

t1=$(now)
click reset
wait_until 3 'title "Tavrin" after Reset' title_is "Tavrin" || fail "Reset gave the title '$(title)'"
wait_until "$LIVE_DEADLINE" "title '$EXPECT' after Reset" title_is "$EXPECT" ||
  fail "title is '$(title)' $LIVE_DEADLINE s after Reset"
note "Reset to correct title again" "$(elapsed "$t1") s"
alive "$APP_PID" || fail "tavrin exited"
log "run native-live: ok"
