#!/usr/bin/env bash
# The end-to-end runs: the real tavrin.exe under Wine, and the native Linux program tavrin and its
# Debian package, each with Xvfb and a private sound server (PulseAudio; PipeWire in one run).
#
#   e2e/run.sh                    every run (what CI does)
#   TAVRIN_E2E=quick e2e/run.sh   run 1 only (window and failure path on Wine 8; no chroot needed)
#   TAVRIN_E2E=wine e2e/run.sh    the Wine runs only;  TAVRIN_E2E=native: the native runs only
#   TAVRIN_E2E=NAME e2e/run.sh    one run alone (window, live, device, silence, faults, native-live,
#                                 native-device, native-silence, native-server, native-pipewire, deb)
#
# TAVRIN_EXE names the Windows program to test; without it tavrin.exe is built in build/e2e-win.
# TAVRIN_BIN names the Linux program, TAVRIN_DEB and TAVRIN_ANALYZE_DEB the two packages (tavrin and
# tavrin-analyze); without them all are built with the release preset (build/release,
# cpack --preset deb). TAVRIN_LAYOUT names tavrin-layout
# (where the runs click and look); without it, it is built there too.
# Results, logs, screenshots and measured figures go to build/e2e/ (TAVRIN_E2E_OUT).
# The Wine 10 chroot is cached in /var/tmp/tavrin-e2e-trixie (TAVRIN_E2E_CHROOT), the clean
# Debian 12 root for the package in /var/tmp/tavrin-e2e-bookworm (TAVRIN_E2E_BOOKWORM).
# Needs root (chroot, mounts) and the packages of scripts/setup.sh.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "e2e: needs root (chroot and mounts)" >&2
  exit 1
fi
mkdir -p "$E2E_OUT"
# One set of runs per output folder at a time.
exec {outlock}>"$E2E_OUT/.lock"
flock -n "$outlock" || { log "waiting for another e2e run on $E2E_OUT"; flock "$outlock"; }

wine_runs=(window live device silence faults)
native_runs=(native-live native-device native-silence native-server native-pipewire deb)
case "${TAVRIN_E2E:-all}" in
  quick | window) runs=(window) ;;
  wine) runs=("${wine_runs[@]}") ;;
  native) runs=("${native_runs[@]}") ;;
  live | device | silence | faults | native-live | native-device | native-silence | native-server | native-pipewire | deb)
    runs=("$TAVRIN_E2E") ;;  # one run alone, for local work
  *) runs=("${wine_runs[@]}" "${native_runs[@]}") ;;
esac
wants() { [[ " ${runs[*]} " == *" $1"* ]]; }

if wants window || wants live || wants device || wants silence || wants faults; then
  if [ -z "${TAVRIN_EXE:-}" ] || [ ! -f "$TAVRIN_EXE" ]; then
    [ -n "${TAVRIN_EXE:-}" ] && log "TAVRIN_EXE=$TAVRIN_EXE does not exist; building tavrin.exe"
    WIN=$E2E_ROOT/build/e2e-win
    cmake -S "$E2E_ROOT" -B "$WIN" -DCMAKE_TOOLCHAIN_FILE="$E2E_ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BENCH=OFF -DTAVRIN_TOOLS=OFF -DBUILD_TESTING=OFF >"$E2E_OUT/build.log" 2>&1 &&
      cmake --build "$WIN" --target tavrin -j"${TAVRIN_JOBS:-2}" >>"$E2E_OUT/build.log" 2>&1 ||
      { tail -30 "$E2E_OUT/build.log" >&2; echo "e2e: building tavrin.exe failed" >&2; exit 1; }
    TAVRIN_EXE=$(find "$WIN" -name tavrin.exe -type f | head -1)
    [ -n "$TAVRIN_EXE" ] || { echo "e2e: the build made no tavrin.exe" >&2; exit 1; }
  fi
  export TAVRIN_EXE=$(readlink -f "$TAVRIN_EXE")
  log "testing $TAVRIN_EXE"
fi
if wants native- || wants deb; then
  if [ ! -x "${TAVRIN_BIN:-}" ] || [ ! -f "${TAVRIN_DEB:-}" ] || [ ! -f "${TAVRIN_ANALYZE_DEB:-}" ]; then
    # The programs and their packages as users get them: the release preset, then CPack.
    (cd "$E2E_ROOT" && cmake --preset release && cmake --build --preset release -j"${TAVRIN_JOBS:-2}" &&
      rm -f build/release/tavrin_*.deb build/release/tavrin-analyze_*.deb && cpack --preset deb) \
      >"$E2E_OUT/build-linux.log" 2>&1 ||
      { tail -30 "$E2E_OUT/build-linux.log" >&2; echo "e2e: building tavrin and its packages failed" >&2; exit 1; }
    [ -x "${TAVRIN_BIN:-}" ] || TAVRIN_BIN=$E2E_ROOT/build/release/app/tavrin
    [ -f "${TAVRIN_DEB:-}" ] || TAVRIN_DEB=$(ls "$E2E_ROOT"/build/release/tavrin_*.deb | head -1)
    [ -f "${TAVRIN_ANALYZE_DEB:-}" ] ||
      TAVRIN_ANALYZE_DEB=$(ls "$E2E_ROOT"/build/release/tavrin-analyze_*.deb | head -1)
  fi
  export TAVRIN_BIN=$(readlink -f "$TAVRIN_BIN") TAVRIN_DEB=$(readlink -f "$TAVRIN_DEB")
  export TAVRIN_ANALYZE_DEB=$(readlink -f "$TAVRIN_ANALYZE_DEB")
  log "testing $TAVRIN_BIN, $TAVRIN_DEB and $TAVRIN_ANALYZE_DEB"
fi

# Where the runs click and look: tavrin-layout prints the window's boxes and colours from the
# window's own layout code, which tavrin and tavrin.exe share (a native program, for both).
if [ ! -x "${TAVRIN_LAYOUT:-}" ]; then
  (cd "$E2E_ROOT" && cmake --preset release && cmake --build build/release --target tavrin-layout -j"${TAVRIN_JOBS:-2}") \
    >"$E2E_OUT/build-layout.log" 2>&1 ||
    { tail -30 "$E2E_OUT/build-layout.log" >&2; echo "e2e: building tavrin-layout failed" >&2; exit 1; }
  TAVRIN_LAYOUT=$E2E_ROOT/build/release/e2e/tavrin-layout
fi
export TAVRIN_LAYOUT=$(readlink -f "$TAVRIN_LAYOUT")

# The chroots are built before the first run so that their few minutes are not charged to a run.
if wants live || wants device || wants silence || wants faults; then
  t0=$SECONDS
  chroot_ensure || { echo "e2e: cannot build the Wine 10 chroot" >&2; exit 1; }
  ((SECONDS - t0 > 1)) && log "chroot: $((SECONDS - t0)) s"
fi
if wants deb; then
  source "$E2E_DIR/native.sh"
  t0=$SECONDS
  deb_chroot_ensure || { echo "e2e: cannot build the Debian 12 root" >&2; exit 1; }
  ((SECONDS - t0 > 1)) && log "Debian 12 root: $((SECONDS - t0)) s"
fi

: >"$E2E_OUT/measurements.txt"
child=
# A run cleans up after itself on SIGTERM too: pass the signal on and wait for it.
# (A background child of a script ignores SIGINT, so Ctrl-C reaches it as SIGTERM.)
stop_child() {
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null
    while kill -0 "$child" 2>/dev/null; do wait "$child" 2>/dev/null; done
  fi
  exit "$1"
}
trap 'stop_child 143' TERM HUP
trap 'stop_child 130' INT
failed=()
start=$SECONDS
for r in "${runs[@]}"; do
  echo "=== e2e run $r"
  t0=$SECONDS
  bash "$E2E_DIR/run_${r//-/_}.sh" &
  child=$!
  wait "$child"
  rc=$?
  child=
  printf '%-10s %-32s %s\n' "$r" "wall time" "$((SECONDS - t0)) s" >>"$E2E_OUT/measurements.txt"
  if [ "$rc" -eq 0 ]; then
    echo "=== e2e run $r: ok ($((SECONDS - t0)) s)"
  else
    echo "=== e2e run $r: FAILED ($((SECONDS - t0)) s, logs in $E2E_OUT/$r/)"
    failed+=("$r")
  fi
done

# The engine on the same music files, for comparison with what the window showed.
analyze=${TAVRIN_ANALYZE:-$E2E_ROOT/build/native/tools/tavrin-analyze}
if [ -x "$analyze" ] && compgen -G "$E2E_OUT/music/*.wav" >/dev/null; then
  for f in "$E2E_OUT"/music/*.wav; do
    printf '%-10s %-32s %s\n' analyze "$(basename "$f")" "$("$analyze" "$f" 2>&1 | sed 's/^[^:]*: //')"
  done >>"$E2E_OUT/measurements.txt"
fi

echo "--- measured (also in $E2E_OUT/measurements.txt)"
cat "$E2E_OUT/measurements.txt"
echo "e2e: $((SECONDS - start)) s in all"
if ((${#failed[@]})); then
  echo "e2e: FAILED runs: ${failed[*]}"
fi
echo "e2e: $((${#runs[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
