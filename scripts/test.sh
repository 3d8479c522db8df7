#!/usr/bin/env bash
# Sets everything up and runs every test:
#   0. formatting: every C++ file as .clang-format says (scripts/check-format.sh)
#   1. native build: unit tests of the engine, capture, view, drawing and tools (ctest)
#   2. sound servers: Linux capture from private PulseAudio and PipeWire servers
#   3. ThreadSanitizer build: the snapshot exchange with a real second thread
#   4. AddressSanitizer + UndefinedBehaviorSanitizer build: the unit tests again (engine,
#      exchange, texts, capture, view, drawing, shell, tavrin-analyze over every format,
#      damaged files, pipes, bad names and a thread limit)
#   5. Windows cross build (MinGW-w64): tavrin.exe, and the unit tests under Wine
#   6. end to end: the real tavrin.exe under Wine, and the Linux program tavrin and its Debian package
#      natively, with Xvfb and PulseAudio or PipeWire (skipped with TAVRIN_QUICK=1)
# Every stage runs even when an earlier one failed; the exit status is non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
LOGS=$ROOT/build/logs
JOBS=${TAVRIN_JOBS:-$(nproc)}

scripts/setup.sh || { echo "setup failed" >&2; exit 1; }
mkdir -p "$LOGS"

passed=0 failed=0 failedStages=()
# Adds the counts of a ctest log ("N% tests passed, F tests failed out of T").
count_ctest() {
  local line t f
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  [ -n "$line" ] || return 1
  t=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  f=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + t - f)); failed=$((failed + f))
}
stage() {  # stage NAME COMMAND...
  local name=$1; shift
  echo "=== $name"
  local start=$SECONDS
  if "$@" 2>&1 | tee "$LOGS/$name.log"; then
    echo "=== $name: ok ($((SECONDS - start)) s)"
  else
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
    failedStages+=("$name")
  fi
  count_ctest "$LOGS/$name.log" || true
}

native() {
  cmake --preset native >/dev/null &&
    cmake --build --preset native -j"$JOBS" &&
    ctest --preset native -j"$JOBS"
}
# The Linux capture against real servers the tests start themselves; they take
# real time (about a minute and a half), so one at a time, after the unit tests.
servers() {
  cmake --build --preset native -j"$JOBS" &&
    ctest --preset servers --no-tests=error
}
tsan() {
  cmake --preset tsan >/dev/null &&
    cmake --build --preset tsan --target threaded_tests -j"$JOBS" &&
    ctest --preset tsan --no-tests=error
}

asan() {
  cmake --preset asan >/dev/null &&
    cmake --build --preset asan --target unit_tests -j"$JOBS" &&
    ctest --preset asan --no-tests=error
}

stage format scripts/check-format.sh
stage native native
stage servers servers
stage tsan tsan
stage asan asan
if [ -x scripts/test-windows.sh ]; then
  stage windows scripts/test-windows.sh
fi
if [ "${TAVRIN_QUICK:-0}" != 1 ] && [ -x e2e/run.sh ]; then
  stage e2e env TAVRIN_EXE="$ROOT/build/windows/app/tavrin.exe" e2e/run.sh
  # The end-to-end runs close with their own "N passed, N failed" line.
  if line=$(grep -E '^(e2e: )?[0-9]+ passed, [0-9]+ failed' "$LOGS/e2e.log" | tail -1); [ -n "$line" ]; then
    p=$(sed -E 's/^(e2e: )?([0-9]+) passed.*/\2/' <<<"$line"); f=$(sed -E 's/.*passed, ([0-9]+) failed.*/\1/' <<<"$line")
    passed=$((passed + p)); failed=$((failed + f))
  fi
fi

if ((${#failedStages[@]})); then
  echo "failed stages: ${failedStages[*]}"
  [ "$failed" -gt 0 ] || failed=${#failedStages[@]}
fi
echo "$passed passed, $failed failed"
[ ${#failedStages[@]} -eq 0 ]
