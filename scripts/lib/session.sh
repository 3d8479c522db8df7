# shellcheck shell=bash
# What scripts/run.sh, scripts/run-windows.sh and the end-to-end runs (e2e/lib.sh) all do: make
# sure packages are there, start programs and end them by PID on a clean-up stack, claim a private
# X display under a lock, start a private PulseAudio, make a Wine prefix, build the music generator.
# Source it; it runs nothing by itself and is safe under "set -e".
#
# RUN names the session's folder: every program spawned logs to RUN/NAME.log, and the private
# sound server and Wine prefix live in it.

SESSION_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SESSION_ROOT=$(cd "$SESSION_LIB/../.." && pwd)

log() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }
fail() { log "FAIL: $*"; exit 1; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# wait_until SECONDS DESCRIPTION COMMAND... — polls COMMAND every 0.1 s until it succeeds.
# Returns 1 (after logging DESCRIPTION) when the deadline passes first.
wait_until() {
  local limit=$1 what=$2; shift 2
  local end
  end=$(awk -v s="$(now)" -v l="$limit" 'BEGIN { printf "%.3f", s + l }')
  while :; do
    "$@" && return 0
    if awk -v e="$end" -v n="$(now)" 'BEGIN { exit !(n > e) }'; then
      log "timed out after ${limit} s waiting for: $what"
      return 1
    fi
    sleep 0.1
  done
}

# missing_packages PKG... — the Debian packages of the list that are not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
# need_packages PKG... — installs the Debian packages that are missing (with sudo when not root).
need_packages() {
  local missing=() sudo=
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]})) || return 0
  echo "${PACKAGES_SAY:-setup}: installing ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# ---------------------------------------------------------------- clean-up stack

CLEANUP=()  # entries are shell words, run with eval, last pushed first
push_cleanup() { CLEANUP+=("$(printf '%q ' "$@")"); }
# unwind_cleanup — undoes the stack, last pushed first.
unwind_cleanup() {
  local i
  for ((i = ${#CLEANUP[@]} - 1; i >= 0; i--)); do
    eval "${CLEANUP[$i]}"
  done
  CLEANUP=()
}
# session_traps — undo the stack on every way out: the end, an error, Ctrl-C, SIGTERM.
session_traps() {
  trap 'session_exit' EXIT
  trap 'exit 130' INT TERM HUP
}
session_exit() {
  local rc=$?
  trap - EXIT INT TERM HUP
  set +e
  unwind_cleanup
  exit "$rc"
}

# alive PID — the process exists and has not exited (a zombie waiting to be reaped has).
alive() {
  local state
  state=$(grep '^State:' "/proc/$1/status" 2>/dev/null) && [[ $state != *Z* ]]
}

# stop_pid PID NAME — SIGTERM, up to 5 s to exit, then SIGKILL; reaps it.
stop_pid() {
  local pid=$1 name=$2 i=0
  if alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    while alive "$pid" && ((i++ < 50)); do sleep 0.1; done
    if alive "$pid"; then
      log "$name ($pid) ignored SIGTERM; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || true
}

# spawn NAME COMMAND... — starts COMMAND in the background with its output in $RUN/NAME.log,
# records it for the clean-up and sets SPAWNED to its PID.
spawn() {
  local name=$1; shift
  "$@" >"$RUN/$name.log" 2>&1 </dev/null &
  SPAWNED=$!
  push_cleanup stop_pid "$SPAWNED" "$name"
}

# ---------------------------------------------------------------- X server

# start_xvfb — a private X server on a free display (XVFB_DPI dots per inch when set); sets and
# exports DISPLAY, XVFB_PID.
# Xvfb's own choice (-displayfd) is not safe here: started this way it writes no lock file, so two
# servers started at once take the same display and the second one's socket replaces the first's.
# A display is claimed instead with a lock that is held until the shell ends (and dies with it), and
# one whose socket exists is never taken.
start_xvfb() {
  local n tries
  XVFB_LOCK_FD=
  for ((tries = 0, n = 100 + RANDOM % 400; tries < 200; tries++, n = 100 + (n - 99) % 400)); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    exec {XVFB_LOCK_FD}>"/tmp/.tavrin-e2e-X$n.lock"
    if flock -n "$XVFB_LOCK_FD" && [ ! -e "/tmp/.X11-unix/X$n" ]; then break; fi
    exec {XVFB_LOCK_FD}>&-
    XVFB_LOCK_FD=
  done
  [ -n "$XVFB_LOCK_FD" ] || fail "no free X display"
  spawn xvfb Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -nolisten local ${XVFB_DPI:+-dpi "$XVFB_DPI"}
  XVFB_PID=$SPAWNED
  export DISPLAY=:$n
  wait_until 10 "X server $DISPLAY to answer" xdpyinfo_ok || fail "X server $DISPLAY does not answer (see $RUN/xvfb.log)"
  log "Xvfb $DISPLAY (pid $XVFB_PID)"
}
xdpyinfo_ok() { xdotool getdisplaygeometry >/dev/null 2>&1; }

# ---------------------------------------------------------------- sound server

# start_pulse SINK:RATE[:CHANNELS[:DESCRIPTION]]... — PulseAudio with one null sink per argument
# (stereo unless CHANNELS says otherwise, described by its name unless DESCRIPTION says otherwise),
# the first the default. Its socket, HOME and XDG_RUNTIME_DIR are in $RUN/pulse. Sets PULSE_PID and
# exports PULSE_SERVER and PULSE_CLIENTCONFIG. Started again with the same arguments, it listens on
# the same socket.
start_pulse() {
  local dir=$RUN/pulse
  mkdir -p "$dir"
  chmod 700 "$dir"
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
    local s name rate ch desc
    for s in "$@"; do
      IFS=: read -r name rate ch desc <<<"$s" || true
      echo "load-module module-null-sink sink_name=$name sink_properties=device.description=${desc:-$name} rate=$rate channels=${ch:-2}$(channel_map "${ch:-2}")"
    done
    echo "set-default-sink ${1%%:*}"
  } >"$dir/default.pa"
  # Clients never start a server of their own: "no server" must stay no server.
  echo "autospawn = no" >"$dir/client.conf"
  export PULSE_CLIENTCONFIG=$dir/client.conf
  spawn pulseaudio env HOME="$dir" XDG_RUNTIME_DIR="$dir" \
    pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no
  PULSE_PID=$SPAWNED
  export PULSE_SERVER=unix:$dir/native
  wait_until 15 "PulseAudio to answer" pactl_ok || fail "PulseAudio did not start (see $RUN/pulseaudio.log)"
  log "PulseAudio (pid $PULSE_PID) with sinks: $*"
}
# channel_map N — a sink's channel_map argument for N channels beyond stereo (5.1 for 6).
channel_map() {
  case $1 in
    6) echo " channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe" ;;
  esac
}
pactl_ok() { pactl info >/dev/null 2>&1; }

# ---------------------------------------------------------------- Wine

# A session uses one Wine at a time; WINE_KIND "host" is this machine's. WINE_CMD is the prefix for
# every wine command; the prefix lives in $RUN/pfx, copied from a template kept in PREFIX_CACHE.
export WINEDEBUG=${TAVRIN_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
use_wine_host() {
  WINE_KIND=host
  export WINEPREFIX=$RUN/pfx
  wine_cmd_for "$WINEPREFIX"
  WINE_CMD=("${CMD_FOR[@]}")
}
# wine_cmd_for PREFIX — sets CMD_FOR to the command prefix that runs wine programs on PREFIX.
wine_cmd_for() { CMD_FOR=(env WINEPREFIX="$1"); }
wine_run() { "${WINE_CMD[@]}" "$@"; }

# start_wineserver — the session's prefix (a copy of a template prefix made once per Wine in
# PREFIX_CACHE) and a persistent wineserver for it. The server is started before any wine program,
# which would otherwise start one that lingers; the clean-up ends every wine process of the prefix
# with "wineserver -k" and waits for the server itself.
start_wineserver() {
  local template=${PREFIX_CACHE:?}/pfx-$WINE_KIND t0
  t0=$(now)
  prefix_template "$template" || fail "cannot make the $WINE_KIND Wine prefix (see $RUN/wineboot.log)"
  rm -rf "$WINEPREFIX"
  # Hard links make the copy instant; the registry files are real copies, since the server rewrites them.
  if cp -al "$template" "$WINEPREFIX" 2>/dev/null; then
    local f
    for f in "$template"/*.reg; do cp --remove-destination "$f" "$WINEPREFIX/"; done
  else
    rm -rf "$WINEPREFIX"
    cp -a "$template" "$WINEPREFIX" || fail "cannot copy the Wine prefix"
  fi
  rm -f "$WINEPREFIX/.tavrin-e2e-ready"
  spawn wineserver "${WINE_CMD[@]}" wineserver -f -p
  WINESERVER_PID=$SPAWNED
  push_cleanup stop_wine "$WINESERVER_PID" "${WINE_CMD[@]}"
  # Starts the prefix's services now, with no pipe of ours for them to inherit.
  wine_run wineboot </dev/null >"$RUN/wineboot.log" 2>&1 || fail "wineboot failed (see $RUN/wineboot.log)"
  log "Wine prefix ready in $(elapsed "$t0") s ($(wine_run wine --version 2>/dev/null))"
}

# prefix_template DIR — a fresh prefix made with "wineboot -i" under its own wineserver, once;
# a stamp inside marks it complete.
PREFIX_RECIPE="wineboot -i; Consolas=DejaVu Sans Mono"
prefix_template() {
  local dir=$1
  [ "$(cat "$dir/.tavrin-e2e-ready" 2>/dev/null)" = "$PREFIX_RECIPE" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  wine_cmd_for "$dir"
  local cmd=("${CMD_FOR[@]}")
  log "making a $WINE_KIND Wine prefix template in $dir"
  spawn wineserver-template "${cmd[@]}" wineserver -f -p
  local pid=$SPAWNED rc=0
  "${cmd[@]}" wineboot -i </dev/null >"$RUN/wineboot-template.log" 2>&1 || rc=$?
  # The program's number font is the monospaced Consolas; without a substitute Wine falls back to a
  # proportional face whose wider digits overflow their boxes.
  if [ "$rc" -eq 0 ]; then
    "${cmd[@]}" wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
      /v Consolas /t REG_SZ /d 'DejaVu Sans Mono' /f </dev/null >>"$RUN/wineboot-template.log" 2>&1 || rc=1
  fi
  stop_wine "$pid" "${cmd[@]}"
  stop_pid "$pid" wineserver-template
  [ "$rc" -eq 0 ] && [ -e "$dir/system.reg" ] || return 1
  echo "$PREFIX_RECIPE" >"$dir/.tavrin-e2e-ready"
}
stop_wine() {  # stop_wine SERVER_PID WINE_COMMAND_PREFIX...
  local pid=$1 i=0; shift
  if alive "$pid"; then "$@" wineserver -k >/dev/null 2>&1 || true; fi
  while alive "$pid" && ((i++ < 50)); do sleep 0.1; done
}

# wine_reg ARGS... — "wine reg" on the session's prefix.
wine_reg() { wine_run wine reg "$@" </dev/null >>"$RUN/reg.log" 2>&1; }

# ---------------------------------------------------------------- test music

# music_gen_ensure PRESET — builds the test music generator (testmusic/music_gen.cpp) with the
# CMake preset PRESET, configuring it first when needed; the program is then
# build/PRESET/testmusic/music_gen.
music_gen_ensure() {
  local preset=$1
  (
    cd "$SESSION_ROOT" || exit 1
    [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null || exit 1
    cmake --build "build/$preset" --target music_gen >/dev/null
  )
}
