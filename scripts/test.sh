#!/usr/bin/env bash
# Sets everything up and runs the tests, by stage:
#   format   every C++ file as .clang-format says (scripts/check-format.sh)
#   native   the plain optimised build of what must run unsanitised (the programs, the
#            X server tests' fixture, the sound-server tests, the benchmarks), and the
#            Linux window under Xvfb (ctest label x11)
#   servers  Linux capture from private PulseAudio and PipeWire servers (label server)
#   tsan     ThreadSanitizer build: the threaded tests (snapshot exchange, view Reset)
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer build: every unit test (engine,
#            exchange, texts, capture, view, drawing, shell, tavrin-analyze, packaging)
#   windows  Windows cross build (MinGW-w64): tavrin.exe, and the unit tests under Wine
#   e2e      end to end: the real tavrin.exe under Wine, and the Linux program tavrin and its
#            Debian package natively, with Xvfb and PulseAudio or PipeWire
#
#   scripts/test.sh                 every stage (what CI and the README run)
#   scripts/test.sh native asan     the stages named, in the order above
#   scripts/test.sh quick [AREA...] the working-session tier: format, the ASan+UBSan build of
#                                   the unit tests and their run; with AREAs (analysis, capture,
#                                   exchange, readings, ui, app, tools, package, tsan) only theirs
# TAVRIN_QUICK=1 leaves out the e2e stage of a whole run.
#
# Every stage runs even when an earlier one failed, and says what it ran and how long it
# took; the last line is "N passed, N failed" over all of them, and the exit status is
# non-zero if any stage failed. When both run, the Windows cross build starts beside the
# sound-server tests (which mostly wait on real time) at a lower priority, and goes on
# beside the stages after them; the windows stage waits for it.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
LOGS=$ROOT/build/logs
JOBS=${TAVRIN_JOBS:-$(nproc)}
ALL_STAGES=(format native servers tsan asan windows e2e)
AREAS=(analysis capture exchange readings ui app tools package tsan)

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2
  exit "${1:-2}"
}

stages=() areas=() quick=0
for a in "$@"; do
  case "$a" in
    -h | --help) usage 0 2>&1 ;;
    quick) quick=1 ;;
    format | native | servers | tsan | asan | windows | e2e) stages+=("$a") ;;
    *)
      if ((quick)) && [[ " ${AREAS[*]} " == *" $a "* ]]; then
        areas+=("$a")
      else
        echo "test.sh: unknown stage or area: $a" >&2
        usage
      fi
      ;;
  esac
done
if ((quick)); then
  ((${#stages[@]} == 0)) || { echo "test.sh: quick takes areas, not stages" >&2; exit 2; }
  stages=(format asan)
elif ((${#stages[@]} == 0)); then
  stages=("${ALL_STAGES[@]}")
  [ "${TAVRIN_QUICK:-0}" = 1 ] && stages=("${stages[@]/e2e/}")
fi
wants() { [[ " ${stages[*]} " == *" $1 "* ]]; }

scripts/setup.sh || { echo "setup failed" >&2; exit 1; }
mkdir -p "$LOGS"

passed=0 failed=0 failedStages=() summary=()
# The counts of a ctest log ("N% tests passed, F tests failed out of T"): "T F".
ctest_counts() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  [ -n "$line" ] || return 1
  echo "$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line") $(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")"
}
# The test cases of whole GoogleTest programs run verbosely ("[  PASSED  ] N tests.",
# "[  FAILED  ] N tests, listed below:"): "PASSED FAILED".
gtest_counts() {
  grep -qE '\[  PASSED  \] [0-9]+ tests?\.' "$1" || return 1
  awk '/\[  PASSED  \] [0-9]+ tests?\./ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) { p += $i; break } }
       /\[  FAILED  \] [0-9]+ tests?, listed below/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) { f += $i; break } }
       END { print p + 0, f + 0 }' "$1"
}
stage() {  # stage NAME WHAT COMMAND...
  local name=$1 what=$2; shift 2
  echo "=== $name: $what"
  local start=$SECONDS result counts p=0 f=0 line
  if "$@" 2>&1 | tee "$LOGS/$name.log"; then result=ok; else result=FAILED; failedStages+=("$name"); fi
  if [ "$name" = windows ] && counts=$(gtest_counts "$LOGS/$name.log"); then
    # One ctest entry per program under Wine: their test cases are counted instead.
    p=${counts% *} f=${counts#* }
    local programs
    programs=$(ctest_counts "$LOGS/$name.log") && ((${programs#* } > f)) && f=${programs#* }
  elif counts=$(ctest_counts "$LOGS/$name.log"); then
    p=$((${counts% *} - ${counts#* })); f=${counts#* }
  elif line=$(grep -E '^(e2e: )?[0-9]+ passed, [0-9]+ failed' "$LOGS/$name.log" | tail -1); [ -n "$line" ]; then
    # The end-to-end runs close with their own "N passed, N failed" line.
    p=$(sed -E 's/^(e2e: )?([0-9]+) passed.*/\2/' <<<"$line"); f=$(sed -E 's/.*passed, ([0-9]+) failed.*/\1/' <<<"$line")
  fi
  # A stage that failed without a failed test (a build, a set-up) counts as one failure.
  [ "$result" = FAILED ] && ((f == 0)) && f=1
  passed=$((passed + p)); failed=$((failed + f))
  line="$name: $result in $((SECONDS - start)) s ($p passed, $f failed)"
  echo "=== $line"
  summary+=("$line")
}
# Times one step of a stage: "--- STEP: N s" after it.
step() {  # step NAME COMMAND...
  local name=$1 start=$SECONDS rc; shift
  "$@"; rc=$?
  echo "--- $name: $((SECONDS - start)) s"
  return $rc
}

# The presets build with Ninja; a build folder made by another generator is made again.
fresh_dir() {
  local cache=$ROOT/build/$1/CMakeCache.txt
  if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    echo "build/$1 was made by another generator; making it again with Ninja"
    rm -rf "${ROOT:?}/build/$1"
  fi
}
configure() { fresh_dir "$1" && cmake --preset "$1" >/dev/null; }

native() {
  step configure configure native &&
    step build cmake --build --preset native --target unsanitised -j"$JOBS" &&
    step tests ctest --preset x11 --no-tests=error
}
# The Linux capture against real servers the tests start themselves; they take real
# time, so one at a time.
servers() {
  step build cmake --build --preset native --target servers_tests -j"$JOBS" &&
    step tests ctest --preset servers --no-tests=error
}
tsan() {
  step configure configure tsan &&
    step build cmake --build --preset tsan --target threaded_tests -j"$JOBS" &&
    step tests ctest --preset tsan --no-tests=error
}
asan() {
  local targets=(unit_tests) filter=()
  if ((${#areas[@]})); then
    targets=() filter=(-L "^($(
      IFS='|'
      echo "${areas[*]}"
    ))\$")
    for a in "${areas[@]}"; do
      case "$a" in
        package) targets+=(tavrin_dist) ;;
        tsan) targets+=(threaded_tests) ;;
        *) targets+=("${a}_tests") ;;
      esac
    done
  fi
  step configure configure asan &&
    step build cmake --build --preset asan --target "${targets[@]}" -j"$JOBS" &&
    step tests ctest --preset asan --no-tests=error "${filter[@]}"
}
# The cross build can start early (beside the server tests); the windows stage waits for it.
windows_build_pid=
windows_build_start() {
  fresh_dir windows
  # A process group of its own, so that a way out ends the compilers too.
  setsid nice -n 10 scripts/test-windows.sh build >"$LOGS/windows-build.log" 2>&1 &
  windows_build_pid=$!
}
windows_build_rc=
windows() {
  local rc=0
  if [ -n "$windows_build_rc" ]; then
    echo "(the cross build ran beside the server tests; its log follows)"
    cat "$LOGS/windows-build.log"
    rc=$windows_build_rc
  else
    fresh_dir windows
    step build scripts/test-windows.sh build || rc=$?
  fi
  ((rc == 0)) && step tests scripts/test-windows.sh test
}
# Stops the background cross build on every way out.
trap '[ -n "$windows_build_pid" ] && kill -- "-$windows_build_pid" 2>/dev/null' EXIT

begin=$SECONDS
wants format && stage format "every C++ file against .clang-format" scripts/check-format.sh
wants native && stage native "plain optimised build (programs, window fixture, server tests, benchmarks); the window under Xvfb" native
if wants servers && wants windows && [ -x scripts/test-windows.sh ]; then
  windows_build_start
fi
wants servers && stage servers "capture from private PulseAudio and PipeWire servers" servers
wants tsan && stage tsan "the threaded tests under ThreadSanitizer" tsan
wants asan && stage asan "the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer${areas:+ (${areas[*]})}" asan
if wants windows && [ -x scripts/test-windows.sh ]; then
  if [ -n "$windows_build_pid" ]; then
    wait "$windows_build_pid"
    windows_build_rc=$? windows_build_pid=
  fi
  stage windows "MinGW-w64 cross build; the unit tests under Wine" windows
fi
if wants e2e && [ -x e2e/run.sh ]; then
  stage e2e "tavrin.exe under Wine, tavrin and its packages natively, end to end" \
    env TAVRIN_EXE="$ROOT/build/windows/app/tavrin.exe" e2e/run.sh
fi

echo "=== summary ($((SECONDS - begin)) s)"
printf '  %s\n' "${summary[@]}"
((${#failedStages[@]})) && echo "failed stages: ${failedStages[*]}"
echo "$passed passed, $failed failed"
[ ${#failedStages[@]} -eq 0 ]
