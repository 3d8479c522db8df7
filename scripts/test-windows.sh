#!/usr/bin/env bash
# The Windows build and its tests: cross-builds everything with the windows
# preset (MinGW-w64) and runs the test programs under Wine through ctest.
#   scripts/test-windows.sh [build|test]   (both without an argument)
# Uses a fresh Wine prefix in build/windows/wineprefix with its own persistent
# server (one Wine start per test program instead of a cold start each), which
# it stops on every way out. Exits non-zero when the build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${TAVRIN_JOBS:-$(nproc)}
what=${1:-all}

if [ "$what" != test ]; then
  start=$SECONDS
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$JOBS"
  echo "--- cross build: $((SECONDS - start)) s"
fi
[ "$what" != build ] || exit 0

start=$SECONDS
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$ROOT/build/windows/wineprefix
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# The server must be up before wineboot (a second server refuses to start), and
# wineboot must start Wine's services off ctest's output, or ctest waits on them.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i </dev/null >/dev/null 2>&1
echo "--- Wine prefix: $((SECONDS - start)) s"

start=$SECONDS
# Verbose: each program's own summary ("[  PASSED  ] N tests.") is what scripts/test.sh counts.
ctest --preset windows --verbose
echo "--- tests under Wine: $((SECONDS - start)) s"
