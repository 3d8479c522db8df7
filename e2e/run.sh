#!/usr/bin/env bash
# The end-to-end runs: the real tavrin.exe under Wine, and the native Linux program tavrin and its
# Debian package, each with Xvfb and a private sound server (PulseAudio; PipeWire in one run).
# The runs are scenarios in e2e/scenarios.py over the set-up of e2e/harness.py and
# scripts/lib/session.py, driven by e2e/run.py (Debian's /usr/bin/python3, which sees python3-pil).
#
#   e2e/run.sh                    every run (what CI does)
#   TAVRIN_E2E=quick e2e/run.sh   run 1 only (window and failure path on Wine 8; no chroot needed)
#   TAVRIN_E2E=wine e2e/run.sh    the Wine runs only;  TAVRIN_E2E=native: the native runs only
#   TAVRIN_E2E=NAME e2e/run.sh    one run alone (window, live, device, silence, faults, native-live,
#                                 native-device, native-silence, native-server, native-pipewire, deb)
#   TAVRIN_E2E=A,B e2e/run.sh     a few of them
#
# TAVRIN_E2E_LANES=N runs up to N runs at a time (2 unless told; 1: one after another, their lines
# as they come), each printed as one block when it ends (docs/e2e.md).
#
# TAVRIN_EXE names the Windows program to test; without it tavrin.exe is built in build/e2e-win.
# TAVRIN_BIN names the Linux program, TAVRIN_DEB and TAVRIN_ANALYZE_DEB the two packages (tavrin and
# tavrin-analyze); without them all are built with the release preset (build/release,
# cpack --preset deb). TAVRIN_LAYOUT names tavrin-layout
# (where the runs click and look); without it, it is built there too.
# Results, logs, screenshots and measured figures go to build/e2e/ (TAVRIN_E2E_OUT).
# The Wine 10 chroot is cached in /var/tmp/tavrin-e2e-trixie (TAVRIN_E2E_CHROOT), the clean
# Debian 12 root for the package in /var/tmp/tavrin-e2e-bookworm (TAVRIN_E2E_BOOKWORM).
# TAVRIN_E2E_BREAK=STEP (or term:STEP) makes each run fail (or receive SIGTERM) right after the
# set-up step STEP, to see that the clean-up leaves nothing behind (docs/e2e.md); with
# TAVRIN_E2E_BREAK_RUN=NAME only the run NAME.
# Needs root (chroot and mounts) and the packages of scripts/setup.sh.
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
