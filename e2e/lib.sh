# Shared helpers for the end-to-end runs. Source it; it runs nothing by itself.
#
# A run calls run_begin NAME, which makes a fresh folder build/e2e/NAME and arms the clean-up.
# Everything the run starts or mounts afterwards goes on one stack, and the clean-up undoes the
# stack in reverse order on every way out (success, failure, Ctrl-C, SIGTERM): processes are ended
# by their PID, wineservers with "wineserver -k", mounts with "umount -R".

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_ROOT=$(cd "$E2E_DIR/.." && pwd)
E2E_OUT=${TAVRIN_E2E_OUT:-$E2E_ROOT/build/e2e}
# The Wine 10 chroot lives outside the clone, so a fresh clone reuses it.
E2E_CHROOT=${TAVRIN_E2E_CHROOT:-/var/tmp/tavrin-e2e-trixie}
E2E_CHROOT_STAMP=$E2E_CHROOT/.tavrin-e2e-ready
E2E_SUITE=${TAVRIN_E2E_SUITE:-trixie}
E2E_MIRROR=${TAVRIN_E2E_MIRROR:-}  # empty: debootstrap's own default mirror

export WINEDEBUG=${TAVRIN_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY PULSE_SERVER WINEPREFIX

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

# ---------------------------------------------------------------- clean-up stack

CLEANUP=()  # entries are shell words, run with eval, last pushed first
push_cleanup() { CLEANUP+=("$(printf '%q ' "$@")"); }

run_cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  set +e
  local i
  for ((i = ${#CLEANUP[@]} - 1; i >= 0; i--)); do
    eval "${CLEANUP[$i]}"
  done
  CLEANUP=()
  # Whatever still carries this run's mark was started by it and escaped the stack
  # (a service that a wine process spawned, say): report it as a fault and end it.
  if [ -n "${RUN:-}" ]; then
    local left
    left=$(marked_pids "$RUN")
    if [ -n "$left" ]; then
      log "processes left behind by this run: $(for p in $left; do printf '%s(%s) ' "$p" "$(tr -d '\n' </proc/"$p"/comm 2>/dev/null)"; done)"
      for p in $left; do kill -KILL "$p" 2>/dev/null; done
      rc=1
    fi
    local mounts
    mounts=$([ -n "${CHROOT_LOCK_FD:-}" ] && mounts_under "$E2E_CHROOT"; findmnt -rn -o TARGET | grep -F -- "$RUN" || true)
    if [ -n "$mounts" ]; then
      log "mounts left behind by this run: $mounts"
      rc=1
    fi
  fi
  exit "$rc"
}

run_begin() {  # run_begin NAME
  RUN_NAME=$1
  RUN=$E2E_OUT/$1
  if [ -n "$(findmnt -rn -o TARGET | grep -F -- "$RUN" || true)" ]; then
    fail "something is still mounted from $RUN; not touching it"
  fi
  # Processes of an earlier run in this folder that was killed outright.
  local p
  for p in $(marked_pids "$RUN"); do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$RUN"
  mkdir -p "$RUN"
  # Every process this run starts inherits the mark, so leftovers can be found by it.
  export TAVRIN_E2E_RUN=$RUN
  trap run_cleanup EXIT
  trap 'log "interrupted"; exit 130' INT TERM HUP
}

# PIDs of live processes carrying the run mark of the run folder DIR, except this shell and its
# subshells (which share the mark).
marked_pids() {
  local f p self
  self=$(tr -d '\0' </proc/$$/cmdline)
  for f in $(grep -lzxF -- "TAVRIN_E2E_RUN=$1" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/}; p=${p%/environ}
    [ "$p" = "$$" ] && continue
    grep -q '^State:.*Z' "/proc/$p/status" 2>/dev/null && continue
    [ "$({ tr -d '\0' <"/proc/$p/cmdline"; } 2>/dev/null)" = "$self" ] && continue
    echo "$p"
  done
}

# stop_pid PID NAME — SIGTERM, up to 5 s to exit, then SIGKILL; reaps it.
stop_pid() {
  local pid=$1 name=$2 i=0
  if alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null
    while alive "$pid" && ((i++ < 50)); do sleep 0.1; done
    if alive "$pid"; then
      log "$name ($pid) ignored SIGTERM; killing it"
      kill -KILL "$pid" 2>/dev/null
    fi
  fi
  wait "$pid" 2>/dev/null
  return 0
}

# spawn NAME COMMAND... — starts COMMAND in the background with its output in $RUN/NAME.log,
# records it for the clean-up and sets SPAWNED to its PID.
spawn() {
  local name=$1; shift
  "$@" >"$RUN/$name.log" 2>&1 </dev/null &
  SPAWNED=$!
  push_cleanup stop_pid "$SPAWNED" "$name"
}

# alive PID — the process exists and has not exited (a zombie waiting to be reaped has).
alive() {
  local state
  state=$(grep '^State:' "/proc/$1/status" 2>/dev/null) && [[ $state != *Z* ]]
}

# ---------------------------------------------------------------- X server

# start_xvfb — a private X server on a free display; sets and exports DISPLAY, XVFB_PID.
# Xvfb's own choice (-displayfd) is not safe here: started this way it writes no lock file, so two
# servers started at once take the same display and the second one's socket replaces the first's.
# A display is claimed instead with a lock that is held until the run ends (and dies with it), and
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

# start_pulse SINK:RATE[:CHANNELS]... — PulseAudio with one null sink per argument (stereo unless
# CHANNELS says otherwise), the first the default. Its socket, HOME and XDG_RUNTIME_DIR are in the run
# folder. Sets PULSE_PID and exports PULSE_SERVER. Started again with the same arguments, it listens
# on the same socket.
start_pulse() {
  local dir=$RUN/pulse
  mkdir -p "$dir"
  chmod 700 "$dir"
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
    local s name rate ch
    for s in "$@"; do
      IFS=: read -r name rate ch <<<"$s"
      echo "load-module module-null-sink sink_name=$name sink_properties=device.description=$name rate=$rate channels=${ch:-2}$(channel_map "${ch:-2}")"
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

# A run uses one Wine at a time: "host" (this machine's Wine 8) or "chroot" (Wine 10).
# WINE_CMD is the prefix for every wine command; the prefix lives in the run folder.
use_wine_host() {
  WINE_KIND=host
  export WINEPREFIX=$RUN/pfx
  wine_cmd_for "$WINEPREFIX"
  WINE_CMD=("${CMD_FOR[@]}")
}
use_wine_chroot() {
  WINE_KIND=chroot
  export WINEPREFIX=$RUN/pfx
  mkdir -p "$RUN/home"
  wine_cmd_for "$WINEPREFIX"
  WINE_CMD=("${CMD_FOR[@]}")
}
# wine_cmd_for PREFIX — sets CMD_FOR to the command prefix that runs wine programs on PREFIX.
wine_cmd_for() {
  if [ "$WINE_KIND" = host ]; then
    CMD_FOR=(env WINEPREFIX="$1")
  else
    # The output folder is bound at the same path inside the chroot, so paths match on both sides.
    CMD_FOR=(chroot "$E2E_CHROOT" env WINEPREFIX="$1" HOME="$RUN/home" XDG_RUNTIME_DIR="$RUN/pulse"
             DISPLAY="${DISPLAY:-}" PULSE_SERVER="${PULSE_SERVER:-}" PULSE_CLIENTCONFIG="${PULSE_CLIENTCONFIG:-}"
             WINEDEBUG="$WINEDEBUG" WINEDLLOVERRIDES="$WINEDLLOVERRIDES")
  fi
}
wine_run() { "${WINE_CMD[@]}" "$@"; }

# start_wineserver — the run's prefix (a copy of a template prefix made once per Wine and output
# folder) and a persistent wineserver for it. The server is started before any wine program, which
# would otherwise start one that lingers; the clean-up ends every wine process of the prefix with
# "wineserver -k" and waits for the server itself.
start_wineserver() {
  local template=$E2E_OUT/cache/pfx-$WINE_KIND t0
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
  [ "$rc" -eq 0 ] && "${cmd[@]}" wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v Consolas /t REG_SZ /d 'DejaVu Sans Mono' /f </dev/null >>"$RUN/wineboot-template.log" 2>&1 || rc=1
  stop_wine "$pid" "${cmd[@]}"
  stop_pid "$pid" wineserver-template
  [ "$rc" -eq 0 ] && [ -e "$dir/system.reg" ] || return 1
  echo "$PREFIX_RECIPE" >"$dir/.tavrin-e2e-ready"
}
stop_wine() {  # stop_wine SERVER_PID WINE_COMMAND_PREFIX...
  local pid=$1; shift
  alive "$pid" && "$@" wineserver -k >/dev/null 2>&1
  local i=0
  while alive "$pid" && ((i++ < 50)); do sleep 0.1; done
}

# wine_reg ARGS... — "wine reg" on the run's prefix.
wine_reg() { wine_run wine reg "$@" </dev/null >>"$RUN/reg.log" 2>&1; }

# ---------------------------------------------------------------- the program

# start_app — copies tavrin.exe into the run folder, starts it and waits for its window.
# Sets APP_PID (the wine process that is tavrin.exe) and WID.
start_app() {
  local name=${1:-tavrin}
  mkdir -p "$RUN/app"
  cp -f "$TAVRIN_EXE" "$RUN/app/tavrin.exe"
  APP_T0=$(now)
  spawn "$name" "${WINE_CMD[@]}" wine "$RUN/app/tavrin.exe"
  APP_PID=$SPAWNED
  WID=
  wait_until 30 "the Tavrin window" find_window || fail "no window appeared (see $RUN/$name.log)"
  log "window $WID after $(elapsed "$APP_T0") s (pid $APP_PID)"
}
find_window() {
  alive "$APP_PID" || { log "tavrin.exe exited early"; return 2; }
  # Wine also makes hidden IME windows with the same class: only the visible one counts.
  WID=$(xdotool search --onlyvisible --class 'tavrin.exe' 2>/dev/null | awk 'NR == 1')
  [ -n "$WID" ]
}
stop_app() { stop_pid "$APP_PID" tavrin.exe; }

title() { xdotool getwindowname "$WID" 2>/dev/null; }
title_is() { [ "$(title)" = "$1" ]; }

# click X Y — a left click at logical client coordinates, scaled by SCALE (default 1).
click() {
  local x y
  x=$(awk -v v="$1" -v s="${SCALE:-1}" 'BEGIN { printf "%d", v * s + 0.5 }')
  y=$(awk -v v="$2" -v s="${SCALE:-1}" 'BEGIN { printf "%d", v * s + 0.5 }')
  xdotool mousemove --window "$WID" "$x" "$y" click 1
}

# client_size — "WIDTHxHEIGHT" of the window (without a window manager, the X window is the client area).
client_size() { xdotool getwindowgeometry "$WID" | awk '/Geometry:/ { print $2 }'; }

# shot FILE — screenshot of the window's client area.
shot() { import -window "$WID" "$1" 2>/dev/null; }

# dot_at FILE COLOUR — true when the status dot (a filled circle of 7 logical pixels left of the
# status text in the header) has exactly COLOUR (#RRGGBB). The leftmost pixel of that colour in the
# header's right part is the dot's left edge; most of the dot's square must have the colour.
dot_at() {
  local file=$1 colour=$2 s=${SCALE:-1}
  local x0 y1 w
  x0=$(awk -v s="$s" 'BEGIN { printf "%d", 250 * s }')
  y1=$(awk -v s="$s" 'BEGIN { printf "%d", 36 * s }')
  w=$(identify -format '%w' "$file" 2>/dev/null) || return 1
  /usr/bin/convert "$file" -crop "$((w - x0))x${y1}+${x0}+0" +repage txt:- 2>/dev/null |
    awk -v c="$colour" -v s="$s" -v x0="$x0" -v share="${DOT_SHARE:-0.6}" '
      NR > 1 && toupper($3) == toupper(c) { split($1, p, "[,:]"); n++; X[n] = p[1] + x0; Y[n] = p[2] }
      END {
        if (n == 0) exit 1
        left = 1e9; for (i = 1; i <= n; i++) if (X[i] < left) left = X[i]
        d = int(7 * s + 0.5)
        for (i = 1; i <= n; i++) if (X[i] >= left && X[i] < left + d && Y[i] >= int(15 * s) - 1 && Y[i] <= int(22 * s) + 1) k++
        # A 7 px disc covers about 37 of its 49 pixels; drawn with antialiasing (Cairo), only its
        # inner 5 × 5 has exactly the colour (DOT_SHARE).
        exit !(k >= share * d * d)
      }'
}

# wait_for_dot COLOUR SECONDS — takes screenshots until the status dot has COLOUR.
wait_for_dot() {
  local colour=$1 limit=$2
  wait_until "$limit" "status dot $colour" dot_now "$colour"
}
dot_now() { shot "$RUN/dot.png" && dot_at "$RUN/dot.png" "$1"; }

# colour_in FILE COLOUR X Y W H — true when any pixel of the logical rectangle has COLOUR.
colour_in() {
  local file=$1 colour=$2 s=${SCALE:-1}
  local geo
  geo=$(awk -v s="$s" -v x="$3" -v y="$4" -v w="$5" -v h="$6" 'BEGIN { printf "%dx%d+%d+%d", w*s, h*s, x*s, y*s }')
  /usr/bin/convert "$file" -crop "$geo" +repage txt:- 2>/dev/null |
    awk -v c="$colour" 'NR > 1 && toupper($3) == toupper(c) { found = 1 } END { exit !found }'
}

# Colours of the status dot: "Listening", "No audio", and "Starting…"/"Paused"/"Waiting for audio".
GOOD='#5EDCBF'
WARN='#FFAA5A'
MUTED='#696B76'
# The tempo number is drawn in this colour once the tempo is stable.
BRIGHT='#F0F1F5'

tempo_bright() { shot "$RUN/tempo.png" && colour_in "$RUN/tempo.png" "$BRIGHT" 40 198 130 40; }

# The Unix process that is tavrin.exe (the one Wine renamed after the program).
app_unix_pid() {
  local p
  for p in $(marked_pids "$RUN"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = tavrin.exe ] && { echo "$p"; return 0; }
  done
  return 1
}

# capture_open — a recording stream exists on the sound server (Wine's loopback capture records
# from the default sink's monitor).
capture_open() { [ -n "$(pactl list short source-outputs 2>/dev/null)" ]; }
# capture_streams — the indexes of the recording streams on the sound server, one a line.
capture_streams() { pactl list short source-outputs 2>/dev/null | awk '{ print $1 }'; }
# capture_from SOURCE — a recording stream records from SOURCE (for example other.monitor).
capture_from() {
  local idx
  idx=$(pactl list short sources 2>/dev/null | awk -v n="$1" '$2 == n { print $1 }')
  [ -n "$idx" ] && pactl list short source-outputs 2>/dev/null | awk -v i="$idx" '$2 == i { f = 1 } END { exit !f }'
}

# render_guid NAME — the GUID of Wine's playback endpoint whose friendly name is NAME (the sink's
# description). Wine lists the endpoints in the registry once a program has asked for them.
render_guid() {
  wine_run wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render' /s \
    </dev/null 2>/dev/null | tr -d '\r' | awk -v n="$1" '
      /^HKEY_/ { g = ""; if (match($0, /Render\\\{[0-9A-Fa-f-]+\}/)) g = substr($0, RSTART + 8, RLENGTH - 9) }
      g != "" && $2 == "REG_SZ" && substr($0, index($0, "REG_SZ") + 6) ~ ("^[ \t]*" n "$") && !found { print g; found = 1 }
      END { exit !found }'
}

# cpu_percent PID SECONDS — CPU use of PID (user + system time from /proc) over an interval,
# in percent of one core.
cpu_percent() {
  local pid=$1 secs=$2 tck a b
  tck=$(getconf CLK_TCK)
  a=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  local t0; t0=$(now)
  sleep "$secs"
  b=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  awk -v a="$a" -v b="$b" -v t="$tck" -v w="$(elapsed "$t0")" 'BEGIN { printf "%.1f", (b - a) / t / w * 100 }'
}

# cpu_threads PID SECONDS — the same per thread of PID, busiest first: "tid name %, …".
cpu_threads() {
  local pid=$1 secs=$2 tck before after
  tck=$(getconf CLK_TCK)
  before=$(for t in /proc/"$pid"/task/*; do echo "${t##*/} $(awk '{ print $14 + $15 }' "$t/stat" 2>/dev/null)"; done)
  local t0; t0=$(now)
  sleep "$secs"
  after=$(for t in /proc/"$pid"/task/*; do
    echo "${t##*/} $(awk '{ print $14 + $15 }' "$t/stat" 2>/dev/null) $(tr ' ' _ <"$t/comm" 2>/dev/null)"; done)
  awk -v t="$tck" -v w="$(elapsed "$t0")" 'NR == FNR { a[$1] = $2; next }
    ($1 in a) && $2 - a[$1] > 0 { printf "%.1f %s:%s\n", ($2 - a[$1]) / t / w * 100, $1, $3 }' \
    <(echo "$before") <(echo "$after") | sort -rn | head -4 | awk '{ printf "%s%s %s%%", (NR > 1 ? ", " : ""), $2, $1 }'
}

# rss_mib PID — resident memory of PID in MiB.
rss_mib() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# note KEY VALUE — one measured figure, collected in $E2E_OUT/measurements.txt.
note() { printf '%-10s %-32s %s\n' "$RUN_NAME" "$1" "$2" >>"$E2E_OUT/measurements.txt"; log "measured: $1 = $2"; }

# ---------------------------------------------------------------- test music

# The generator is a target of the native build (testmusic/), brought up to date here.
MUSIC_GEN=$E2E_ROOT/build/native/testmusic/music_gen
# music FILE TONIC MODE BPM SECONDS — makes the file once (the generator is deterministic).
music() {
  local file=$E2E_OUT/music/$1
  mkdir -p "$E2E_OUT/music"
  { [ -f "$E2E_ROOT/build/native/CMakeCache.txt" ] || (cd "$E2E_ROOT" && cmake --preset native >/dev/null); } &&
    cmake --build "$E2E_ROOT/build/native" --target music_gen >/dev/null || fail "cannot build music_gen"
  if [ ! -s "$file" ] || [ "$MUSIC_GEN" -nt "$file" ]; then
    "$MUSIC_GEN" "$file.tmp" "$2" "$3" "$4" "$5" && mv -f "$file.tmp" "$file" || fail "cannot make $file"
  fi
  echo "$file"
}

# ---------------------------------------------------------------- the Wine 10 chroot

# Mount points at or under DIR.
mounts_under() {
  findmnt -rn -o TARGET | awk -v d="$1" 'index($0, d "/") == 1 || $0 == d'
}

# chroot_ensure — builds the chroot with Wine 10 once; the stamp marks a complete install.
# A half-built chroot (no stamp) is removed and built again, never while anything is mounted in it.
chroot_ensure() {
  [ -e "$E2E_CHROOT_STAMP" ] && return 0
  local lockfd
  exec {lockfd}>"$E2E_CHROOT.lock"
  flock "$lockfd"
  if [ -e "$E2E_CHROOT_STAMP" ]; then exec {lockfd}>&-; return 0; fi
  if [ -n "$(mounts_under "$E2E_CHROOT")" ]; then
    log "refusing to rebuild $E2E_CHROOT: something is mounted under it:"
    mounts_under "$E2E_CHROOT" >&2
    exec {lockfd}>&-
    return 1
  fi
  log "building the Wine 10 chroot in $E2E_CHROOT (a few minutes; log in $E2E_CHROOT.log)"
  local t0=$SECONDS rc=0
  rm -rf "$E2E_CHROOT"
  debootstrap --variant=minbase "$E2E_SUITE" "$E2E_CHROOT" ${E2E_MIRROR:+"$E2E_MIRROR"} >"$E2E_CHROOT.log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    # apt inside needs /proc and /dev, or wine ends up half installed.
    mount -t proc proc "$E2E_CHROOT/proc" &&
      mount --rbind /dev "$E2E_CHROOT/dev" && mount --make-rslave "$E2E_CHROOT/dev" &&
      chroot "$E2E_CHROOT" apt-get update -q >>"$E2E_CHROOT.log" 2>&1 &&
      chroot "$E2E_CHROOT" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        wine wine64 fonts-dejavu-core >>"$E2E_CHROOT.log" 2>&1 &&
      chroot "$E2E_CHROOT" apt-get clean >>"$E2E_CHROOT.log" 2>&1 &&
      chroot "$E2E_CHROOT" env WINEDEBUG=-all wine --version >>"$E2E_CHROOT.log" 2>&1 || rc=$?
    umount -R "$E2E_CHROOT/dev" 2>/dev/null
    umount "$E2E_CHROOT/proc" 2>/dev/null
  fi
  if [ "$rc" -ne 0 ] || [ -n "$(mounts_under "$E2E_CHROOT")" ]; then
    log "building the chroot failed (see $E2E_CHROOT.log)"
    exec {lockfd}>&-
    return 1
  fi
  touch "$E2E_CHROOT_STAMP"
  log "chroot ready in $((SECONDS - t0)) s"
  exec {lockfd}>&-
}

# chroot_mount proc|rbind|bind SRC DEST — a mount that the clean-up undoes.
chroot_mount() {
  local kind=$1 src=$2 dest=$3
  mkdir -p "$dest"
  case $kind in
    proc) mount -t proc proc "$dest" ;;
    rbind) mount --rbind "$src" "$dest" && mount --make-rslave "$dest" ;;
    bind) mount --bind "$src" "$dest" ;;
  esac || fail "cannot mount $dest"
  push_cleanup unmount "$dest"
}
unmount() {
  local dest=$1 i
  for ((i = 0; i < 30; i++)); do
    mountpoint -q "$dest" || return 0
    umount -R "$dest" 2>/dev/null && return 0
    sleep 0.2
  done
  log "cannot unmount $dest: $(umount -R "$dest" 2>&1)"
}

# chroot_unstale — with the chroot lock held, anything mounted or running in the chroot was left by
# a run that was killed outright (SIGKILL, a lost machine): end those processes and unmount, deepest first.
chroot_unstale() {
  local t=$E2E_CHROOT p m
  [ -z "$(mounts_under "$t")" ] && return 0
  log "cleaning up after an earlier run that was killed: $(mounts_under "$t" | tr '\n' ' ')"
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$t" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  sleep 0.5
  for m in $(mounts_under "$t" | sort -r); do
    mountpoint -q "$m" && umount -R "$m" 2>/dev/null
  done
  [ -z "$(mounts_under "$t")" ]
}

# enter_chroot — mounts what the programs inside need: /proc, /dev, the X socket folder and the
# output folder (at the same path, so the run folder and the prefix template have one name). Call after start_xvfb and start_pulse.
enter_chroot() {
  chroot_ensure || fail "no Wine 10 chroot"
  local t=$E2E_CHROOT
  # One run at a time uses the chroot's mount points; the lock is held until this run exits.
  exec {CHROOT_LOCK_FD}>"$E2E_CHROOT.lock"
  flock "$CHROOT_LOCK_FD"
  chroot_unstale || fail "something is still mounted under $t: $(mounts_under "$t" | tr '\n' ' ')"
  chroot_mount proc proc "$t/proc"
  chroot_mount rbind /dev "$t/dev"
  chroot_mount bind /tmp/.X11-unix "$t/tmp/.X11-unix"
  chroot_mount bind "$E2E_OUT" "$t$E2E_OUT"
}
