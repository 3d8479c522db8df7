#!/usr/bin/env bash
# Builds tavrin.exe and runs it (scripts/run.sh --windows comes here). On Linux it runs under Wine: with a display the
# window opens there and the script waits until it is closed; without one it
# starts a virtual display (Xvfb), saves a screenshot to build/tavrin-window.png
# after a few seconds and stops. Everything it starts is stopped on exit.
#
# Wine 8 (Debian 12) cannot capture the playback device in loopback, so there the
# window says "No audio" with the capture error; on Windows it listens.
#
#   TAVRIN_SHOT_SECONDS=5   seconds before the screenshot (no display only)
#   TAVRIN_LOGPIXELS=144    run at another resolution (96 dots per inch = scale 1)
set -euo pipefail
#
# The work is done by scripts/lib/run.py (Debian's /usr/bin/python3), over the session code the
# end-to-end runs share (scripts/lib/session.py).
cd "$(dirname "$0")/.."
source scripts/lib/python.sh
exec /usr/bin/python3 scripts/lib/run.py --windows
