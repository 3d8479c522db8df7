#!/usr/bin/env bash
# Builds Tavrin and runs it.
#
#   scripts/run.sh             the Linux program, tavrin (build/release/app/tavrin)
#   scripts/run.sh --windows   tavrin.exe under Wine instead (scripts/run-windows.sh)
#
# With a desktop session the window opens there and listens to what the computer plays; the script
# waits until it is closed. Without a display (a server, a container, CI) it starts a virtual display
# (Xvfb), saves a screenshot to build/tavrin-window.png and stops. Without a reachable sound server
# (PipeWire or PulseAudio) it starts a private PulseAudio whose default output is a null sink and
# plays a short synthesised demo piece into it (A minor, 128 BPM), and says so: the window then reads
# the demo, not the computer's audio. Everything it starts is stopped on exit, by its PID.
#
#   TAVRIN_SHOT_SECONDS=20   longest wait for a reading before the screenshot (no display only)
#
# The work is done by scripts/lib/run.py (Debian's /usr/bin/python3), over the session code the
# end-to-end runs share (scripts/lib/session.py).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --windows ]; then
  shift
  exec scripts/run-windows.sh "$@"
fi
source scripts/lib/python.sh
exec /usr/bin/python3 scripts/lib/run.py "$@"
