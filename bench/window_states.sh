#!/usr/bin/env bash
# CPU of the whole Linux program in its three everyday states, beside a terminal
# audio visualiser (cava: 60 frames a second, 12 bars, raw output to /dev/null)
# reading the same sound server in the same run:
#   listening  test music (A minor, 128 BPM) playing into the default sink
#   paused     the music stopped: "Paused", nothing moves
#   no audio   the sound server gone: "No audio", the capture side retrying
# on a private Xvfb at 96 dpi and a private PulseAudio whose default output is a
# 48 kHz stereo null sink (the end-to-end runs' set-up, e2e/harness.py). Each figure
# is the median of REPS windows of SECONDS_EACH seconds, in % of one core, read
# from /proc (schedstat: nanoseconds on a CPU, every thread of the process). The
# window thread's wake-ups are its context switches (voluntary and not) a second;
# the same two figures follow for the capture thread (the thread named "capture").
#
#   bench/window_states.sh [TAVRIN [BEFORE]]
#     TAVRIN  the program (default build/native/app/tavrin)
#     BEFORE  another build of it, measured the same way in the same run (optional)
#   REPS=3 SECONDS_EACH=20   windows and their length
#
# The work is done by bench/window_states.py (Debian's /usr/bin/python3).
set -uo pipefail
cd "$(dirname "$0")/.."
export TAVRIN_LAYOUT=${TAVRIN_LAYOUT:-$PWD/build/native/e2e/tavrin-layout}
exec /usr/bin/python3 bench/window_states.py "$@"
