#!/usr/bin/env bash
# Run 3: a change of the default playback device on Wine 10. Two null sinks play different music
# (A minor at 128 BPM on "main", E major at 100 BPM on "other"); tavrin.exe listens to "main".
# Then Wine's default output (the registry value DefaultOutput of winepulse.drv, which Wine reads
# whenever a program asks for the default device) moves to "other", and the title must follow.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
: "${TAVRIN_EXE:?TAVRIN_EXE must name tavrin.exe}"

DEADLINE=${TAVRIN_E2E_DEADLINE:-40}
FIRST='Am 8A · 128 BPM — Tavrin'
SECOND='E 12B · 100 BPM — Tavrin'

run_begin device
musicA=$(music am128.wav 9 minor 128 180)
musicE=$(music e100.wav 4 major 100 180)
start_xvfb
# The second sink runs at another rate, so the new session also has to follow the format.
start_pulse main:48000 other:44100
start_wine_app
wait_until 20 "the loopback capture stream" capture_open || fail "tavrin.exe never opened a capture stream"
spawn paplay-main paplay -d main "$musicA"
spawn paplay-other paplay -d other "$musicE"
t0=$(now)
title_after "$DEADLINE" "$FIRST" "$t0" "first audio"

guid=$(render_guid other) || fail "Wine lists no playback device for the sink 'other'"
log "sink 'other' is Wine's render device {$guid}"
wine_reg add 'HKCU\Software\Wine\Drivers\winepulse.drv' /v DefaultOutput /t REG_SZ \
  /d "{0.0.0.00000000}.{$guid}" /f || fail "cannot set DefaultOutput"
t1=$(now)
title_after "$DEADLINE" "$SECOND" "$t1" "device change"
wait_until 5 "capture from the sink 'other'" capture_from other.monitor ||
  fail "the capture stream is not on other.monitor: $(pactl list short source-outputs)"
log "run device: ok"
