#!/usr/bin/env bash
# Sets everything up and runs the tests, by stage:
#   format   every C++ file as .clang-format says (scripts/check-format.sh)
#   native   the unsanitised build, with the release preset's flags, of the programs and
#            their packages, the X server tests' fixture, the sound-server tests and the
#            benchmarks; the Linux window under Xvfb (ctest label x11) and the engine on
#            real songs (label songs)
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
# TAVRIN_SERIAL=1 runs the stages one after another (see below).
#
# Every stage runs even when an earlier one failed, and says what it ran and how long it
# took; the last line is "N passed, N failed" over all of them, and the exit status is
# non-zero if any stage failed. When stages come before it, the cross build of the
# windows stage runs in the background from the start at a lower priority, taking the CPU
# the stages in front leave. The stages that mostly wait on real time (servers, windows,
# e2e) run, in that order, beside the sanitizer builds and their tests (tsan, asan), which
# then run at the lowest priority so that the real-time stages get the CPU they ask for;
# the output of each waiting stage is printed whole once it has ended, and the summary
# says which stages ran beside which. The e2e stage installs the packages of the native
# build, which has the release preset's flags.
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

background_build=() waiting_stages=()
[ "${1:-}" = --background-build ] && shift && background_build=("$@") && set --
[ "${1:-}" = --waiting-stages ] && shift && waiting_stages=("$@") && set --
stages=() areas=() quick=0
for a in "$@"; do
  case "$a" in
    -h | --help) usage 0 2>&1 ;;
    quick) quick=1 ;;
    # After quick, tsan is the area (the threaded tests under ASan), not the stage.
    tsan) if ((quick)); then areas+=("$a"); else stages+=("$a"); fi ;;
    format | native | servers | asan | windows | e2e) stages+=("$a") ;;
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
# "a, b, c"
listed() { local out=$1; shift; for x in "$@"; do out+=", $x"; done; echo "$out"; }

if ((${#background_build[@]} == 0 && ${#waiting_stages[@]} == 0)); then
  scripts/setup.sh || { echo "setup failed" >&2; exit 1; }
fi
mkdir -p "$LOGS"

passed=0 failed=0 failedStages=() summary=()
# The counts of a ctest log ("N% tests passed, F tests failed out of T"): "T F".
ctest_counts() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  [ -n "$line" ] || return 1
  echo "$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line") $(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")"
}
# The test cases of whole GoogleTest programs run by a verbose ctest, whose lines of each
# entry's output start "N: ": the passed ones from "[  PASSED  ] K tests.", the failed ones
# from "[  FAILED  ] Suite.Case (T ms)", printed once per failed case in full and brief
# output (the copy --output-on-failure prints again has no "N: "): "PASSED FAILED".
gtest_counts() {
  grep -qE '^[0-9]+: \[  PASSED  \] [0-9]+ tests?\.' "$1" || return 1
  awk '/^[0-9]+: \[  PASSED  \] [0-9]+ tests?\./ { p += $5 }
       /^[0-9]+: \[  FAILED  \] [^ ]+ \([0-9]+ ms\)/ { f++ }
       END { print p + 0, f + 0 }' "$1"
}
# ctest's result lines ("12/20 Test #12: NAME ....   Passed") in a verbose log, where each
# entry's output lines start "12: ": the failed entries that are GoogleTest programs or
# cases (NAME_tests, Suite.Case) but named no failed case (a crash, a sanitizer's
# report), then the passed and the failed other entries (scripts):
# "UNLISTED OTHER_PASSED OTHER_FAILED".
entry_counts() {
  awk '/^[0-9]+: \[  FAILED  \] [^ ]+ \([0-9]+ ms\)/ { listed[$1 + 0] = 1 }
       match($0, /Test +#[0-9]+: [^ ]+ /) {
         entry = substr($0, RSTART, RLENGTH); sub(/Test +#/, "", entry); n = entry + 0
         name = entry; sub(/^[0-9]+: /, "", name); sub(/ $/, "", name)
         gtest = name ~ /_tests$/ || name ~ /\./; ok = $0 ~ /Passed +[0-9.]+ sec/
         if (gtest && !ok) failedEntry[n] = 1; else if (!gtest && ok) op++; else if (!gtest) of++
       }
       END { for (n in failedEntry) if (!(n in listed)) u++; print u + 0, op + 0, of + 0 }' "$1"
}
# Runs one stage and records its result in build/logs/NAME.result ("RESULT PASSED FAILED",
# then the summary line). With stage_nice set, the stage's processes run at that
# niceness; with beside set, the stage says what ran beside it.
stage_nice='' beside=''
stage() {  # stage NAME WHAT COMMAND...
  local name=$1 what=$2; shift 2
  echo "=== $name: $what${beside:+ (beside $beside)}"
  local start=$SECONDS result counts p=0 f=0 line
  if {
    [ -z "$stage_nice" ] || renice -n "$stage_nice" -p "$BASHPID" >/dev/null
    "$@"
  } 2>&1 | tee "$LOGS/$name.log"; then result=ok; else result=FAILED; fi
  if [[ " windows asan " == *" $name "* ]] && counts=$(gtest_counts "$LOGS/$name.log"); then
    # One ctest entry per test program (under Wine, and under the sanitizers): their
    # test cases are counted instead, and the other entries (scripts) one each.
    p=${counts% *} f=${counts#* }
    counts=$(entry_counts "$LOGS/$name.log")
    local unlisted=${counts%% *} otherPassed otherFailed
    otherPassed=$(cut -d' ' -f2 <<<"$counts") otherFailed=${counts##* }
    p=$((p + otherPassed)) f=$((f + unlisted + otherFailed))
  elif counts=$(ctest_counts "$LOGS/$name.log"); then
    p=$((${counts% *} - ${counts#* })); f=${counts#* }
  elif line=$(grep -E '^(e2e: )?[0-9]+ passed, [0-9]+ failed' "$LOGS/$name.log" | tail -1); [ -n "$line" ]; then
    # The end-to-end runs close with their own "N passed, N failed" line.
    p=$(sed -E 's/^(e2e: )?([0-9]+) passed.*/\2/' <<<"$line"); f=$(sed -E 's/.*passed, ([0-9]+) failed.*/\1/' <<<"$line")
  fi
  # A stage that failed without a failed test (a build, a set-up) counts as one failure.
  [ "$result" = FAILED ] && ((f == 0)) && f=1
  line="$name: $result in $((SECONDS - start)) s ($p passed, $f failed)${beside:+, beside $beside}"
  echo "=== $line"
  printf '%s %d %d\n%s\n' "$result" "$p" "$f" "$line" >"$LOGS/$name.result"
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

format() { scripts/check-format.sh; }

native() {
  step configure configure native &&
    step build cmake --build --preset native --target unsanitised -j"$JOBS" &&
    step tests ctest --preset unsanitised --no-tests=error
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
    step tests ctest --preset asan --no-tests=error --verbose "${filter[@]}"
}
# The cross build of the windows stage runs in the background from the start, at a
# lower priority: it takes the CPU the stages before it leave (the window and
# sound-server tests mostly wait on real time), and those stages go first when both
# want it. It writes its log and then its exit status to build/logs/.
background=() background_pid=
background_start() {  # background_start windows...
  local what
  for what in "$@"; do rm -f "$LOGS/$what-build.rc"; done
  # A process group of its own, so that a way out ends the compilers too.
  setsid nice -n 10 "$0" --background-build "$@" >/dev/null 2>&1 &
  background_pid=$!
}
# Waits for one background build; its status, or 255 when it never ran.
background_wait() {  # background_wait windows
  local rc=$LOGS/$1-build.rc
  while [ ! -f "$rc" ] && [ -n "$background_pid" ] && kill -0 "$background_pid" 2>/dev/null; do sleep 1; done
  [ -f "$rc" ] && return "$(cat "$rc")"
  return 255
}
# The programs, their packages and tavrin-layout for the end-to-end runs, from the native
# build: its preset inherits every flag of the release preset (what users build with
# `cmake --preset release` and `cpack --preset deb`) and adds only the tests and
# benchmarks, which are not installed. After the native stage there is nothing left to
# build but the packages.
e2e_programs() {
  local nat=$ROOT/build/native
  rm -f "$nat"/tavrin_*.deb "$nat"/tavrin-analyze_*.deb
  configure native &&
    cmake --build --preset native --target tavrin_dist tavrin-layout -j"$JOBS" &&
    cpack --preset native-deb >/dev/null &&
    ls "$nat"/tavrin_*.deb "$nat"/tavrin-analyze_*.deb
}
# Whether a build runs in the background (background_start).
in_background() { [[ " ${background[*]} " == *" $1 "* ]]; }
windows() {
  local rc=0
  if in_background windows; then
    echo "(the cross build ran in the background beside the stages before; its log follows)"
    background_wait windows
    rc=$?
    cat "$LOGS/windows-build.log"
  else
    fresh_dir windows
    step build scripts/test-windows.sh build || rc=$?
  fi
  ((rc == 0)) && step tests scripts/test-windows.sh test
}
e2e() {
  local env=(TAVRIN_EXE="$ROOT/build/windows/app/tavrin.exe") nat=$ROOT/build/native
  if step programs e2e_programs >"$LOGS/e2e-programs.log" 2>&1; then
    tail -1 "$LOGS/e2e-programs.log"
    env+=(TAVRIN_BIN="$nat/app/tavrin" TAVRIN_LAYOUT="$nat/e2e/tavrin-layout"
      TAVRIN_DEB="$(ls "$nat"/tavrin_*.deb)" TAVRIN_ANALYZE_DEB="$(ls "$nat"/tavrin-analyze_*.deb)")
    echo "(the programs and packages of the native build: ${env[*]:1})"
  else
    echo "the native build of the programs and packages failed (its log follows); e2e/run.py builds them"
    tail -30 "$LOGS/e2e-programs.log"
  fi
  env "${env[@]}" e2e/run.sh </dev/null
}
describe() {
  case "$1" in
    format) echo "every C++ file against .clang-format" ;;
    native) echo "the release flags' build of what runs unsanitised (programs, window fixture, server tests, benchmarks); the window under Xvfb" ;;
    servers) echo "capture from private PulseAudio and PipeWire servers" ;;
    tsan) echo "the threaded tests under ThreadSanitizer" ;;
    asan) echo "the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer${areas:+ (${areas[*]})}" ;;
    windows) echo "MinGW-w64 cross build; the unit tests under Wine" ;;
    e2e) echo "tavrin.exe under Wine, tavrin and its packages natively, end to end" ;;
  esac
}
run_stage() { stage "$1" "$(describe "$1")" "$1"; }

# (Internal: the background builds, in their own process group; see background_start.)
if ((${#background_build[@]})); then
  for what in "${background_build[@]}"; do
    start=$SECONDS
    case "$what" in
      windows) fresh_dir windows && scripts/test-windows.sh build ;;
    esac >"$LOGS/$what-build.log" 2>&1
    rc=$?
    echo "--- $what build (background): $((SECONDS - start)) s" >>"$LOGS/$what-build.log"
    echo $rc >"$LOGS/$what-build.rc"
  done
  exit 0
fi

# (Internal: the waiting stages run beside the sanitizer stages, in a process group of
# their own; see the end. Each stage's output goes to build/logs/NAME.out.)
if ((${#waiting_stages[@]})); then
  read -r background_pid background <<<"${TAVRIN_BACKGROUND:-}"
  beside=${TAVRIN_BESIDE:-}
  for s in "${waiting_stages[@]}"; do run_stage "$s" >"$LOGS/$s.out" 2>&1 </dev/null; done
  exit 0
fi

# Stops the background builds and the waiting stages on every way out.
waiting_pid=
trap '[ -n "$background_pid" ] && kill -- "-$background_pid" 2>/dev/null
  [ -n "$waiting_pid" ] && kill -TERM -- "-$waiting_pid" 2>/dev/null' EXIT

begin=$SECONDS
[ -x scripts/test-windows.sh ] || stages=("${stages[@]/windows/}")
[ -x e2e/run.sh ] || stages=("${stages[@]/e2e/}")
# In the order of ALL_STAGES, whatever the order named.
ordered=()
for s in "${ALL_STAGES[@]}"; do wants "$s" && ordered+=("$s"); done
stages=("${ordered[@]}")
wants windows && ((${#stages[@]} > 1)) && background+=(windows)
((${#background[@]})) && background_start "${background[@]}"
for s in "${stages[@]}"; do rm -f "$LOGS/$s.result" "$LOGS/$s.out"; done

# The stages that wait on real time, and the CPU-bound sanitizer stages they can run beside.
waiting=() cpu=()
for s in servers windows e2e; do wants "$s" && waiting+=("$s"); done
for s in tsan asan; do wants "$s" && cpu+=("$s"); done
if [ "${TAVRIN_SERIAL:-0}" = 1 ] || ((${#waiting[@]} == 0 || ${#cpu[@]} == 0)); then
  for s in "${stages[@]}"; do run_stage "$s"; done
else
  for s in format native; do wants "$s" && run_stage "$s"; done
  echo "=== $(listed "${waiting[@]}"): starting beside $(listed "${cpu[@]}"); the output of each follows when it has ended"
  TAVRIN_BACKGROUND="$background_pid ${background[*]}" TAVRIN_BESIDE="$(listed "${cpu[@]}")" \
    setsid "$0" --waiting-stages "${waiting[@]}" </dev/null &
  waiting_pid=$!
  beside="$(listed "${waiting[@]}")" stage_nice=$(($(nice) + 15 > 19 ? 19 : $(nice) + 15))
  for s in "${cpu[@]}"; do run_stage "$s"; done
  beside='' stage_nice=''
  for s in "${waiting[@]}"; do
    while [ ! -f "$LOGS/$s.result" ] && kill -0 "$waiting_pid" 2>/dev/null; do sleep 1; done
    cat "$LOGS/$s.out" 2>/dev/null
    [ -f "$LOGS/$s.result" ] || echo "=== $s: did not end (its output so far is above)"
  done
  wait "$waiting_pid"
  waiting_pid=
fi

# The summary, in the order of the stages, from each stage's result.
passed=0 failed=0 failedStages=() summary=()
for s in "${stages[@]}"; do
  if { read -r result p f && read -r line; } <"$LOGS/$s.result" 2>/dev/null; then
    passed=$((passed + p)) failed=$((failed + f))
  else
    result=FAILED line="$s: FAILED (it did not end)" failed=$((failed + 1))
  fi
  [ "$result" = ok ] || failedStages+=("$s")
  summary+=("$line")
done
echo "=== summary ($((SECONDS - begin)) s)"
printf '  %s\n' "${summary[@]}"
((${#failedStages[@]})) && echo "failed stages: ${failedStages[*]}"
echo "$passed passed, $failed failed"
[ ${#failedStages[@]} -eq 0 ]
