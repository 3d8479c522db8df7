#!/usr/bin/env bash
# Run 2: live analysis on Wine 10 (in the chroot), which captures loopback audio. A null sink is the
# default device and plays test music in A minor at 128 BPM. Checks:
#   - the title reaches "Am 8A · 128 BPM — Tavrin" within LIVE_DEADLINE seconds of the first audio;
#   - a click on ½× halves the tempo in the title;
#   - Reset turns the title back to "Tavrin", and the key and tempo come back.
# Keeps a screenshot of the listening window (build/e2e/live/tavrin-live.png, copied to docs/) and
# measures the CPU use of tavrin.exe while it listens.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
: "${TAVRIN_EXE:?TAVRIN_EXE must name tavrin.exe}"

LIVE_DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
EXPECT='Am 8A · 128 BPM — Tavrin'
HALVED='Am 8A · 64 BPM — Tavrin'

run_begin live
music=$(music am128.wav 9 minor 128 180)
start_xvfb
start_pulse main:48000
start_wine_app
client_size_ok || fail "wrong client area"
title_is "Tavrin" || fail "title before any audio is '$(title)'"
wait_until 20 "the loopback capture stream" capture_open || fail "tavrin.exe never opened a capture stream"

spawn paplay paplay -d main "$music"
t0=$(now)
title_after "$LIVE_DEADLINE" "$EXPECT" "$t0" "first audio"
wait_for_dot "$GOOD" 5 || fail "status is not Listening ($GOOD) while music plays"

# For the picture: wait until the tempo is drawn bright (stable), then keep it.
if wait_until 40 "a stable tempo (bright digits)" tempo_bright; then
  note "first audio to stable tempo" "$(elapsed "$t0") s"
else
  log "the tempo is not drawn as stable yet; keeping the screenshot anyway"
fi
shot "$RUN/tavrin-live.png" || fail "no screenshot"
cp -f "$RUN/tavrin-live.png" "$E2E_ROOT/docs/tavrin-live.png"

pid=$(app_unix_pid) || fail "cannot find the tavrin.exe process"
note "CPU of tavrin.exe listening" "$(cpu_percent "$pid" 10) % of one core"
note "busiest threads listening" "$(cpu_threads "$pid" 5)"
note "resident memory listening" "$(rss_mib "$pid") MiB"
title_is "$EXPECT" || fail "title changed to '$(title)' while listening"

click half  # ½×
wait_until 3 "title '$HALVED'" title_is "$HALVED" || fail "½× gave the title '$(title)'"

t1=$(now)
click reset
wait_until 3 'title "Tavrin" after Reset' title_is "Tavrin" || fail "Reset gave the title '$(title)'"
wait_until "$LIVE_DEADLINE" "title '$EXPECT' after Reset" title_is "$EXPECT" ||
  fail "title is '$(title)' $LIVE_DEADLINE s after Reset"
note "Reset to correct title again" "$(elapsed "$t1") s"
log "run live: ok"
