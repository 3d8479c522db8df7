#!/usr/bin/env bash
# CPU of tavrin.exe under Wine 10 in its three everyday states, the Windows
# counterpart of bench/window_states.sh:
#   listening  test music (A minor, 128 BPM) playing into the default sink
#   paused     the music stopped: "Paused", nothing moves
#   no audio   the sound server gone: "No audio", the capture side retrying
# on the end-to-end runs' set-up (e2e/harness.py): the Wine 10 chroot (built once,
# cached in /var/tmp/tavrin-e2e-trixie), a private Xvfb at 96 dpi and a private
# PulseAudio whose default output is a 48 kHz stereo null sink. Each figure is the
# median of REPS windows of SECONDS_EACH seconds, in % of one core, read from
# /proc (schedstat: every thread of the process), for the tavrin.exe process and
# for the prefix's wineserver, which works on its behalf; then the four busiest
# threads of tavrin.exe in the last window, with their wake-ups a second.
#
#   bench/wine_states.sh [TAVRIN_EXE]
#     TAVRIN_EXE  the program (default build/windows/app/tavrin.exe)
#   REPS=3 SECONDS_EACH=20   windows and their length
#
# The work is done by bench/wine_states.py (Debian's /usr/bin/python3).
set -uo pipefail
cd "$(dirname "$0")/.."
export TAVRIN_EXE=$(realpath "${1:-build/windows/app/tavrin.exe}")
export TAVRIN_LAYOUT=${TAVRIN_LAYOUT:-$PWD/build/native/e2e/tavrin-layout}
exec /usr/bin/python3 bench/wine_states.py
