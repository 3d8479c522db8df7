# Shared helpers for the end-to-end runs. Source it; it runs nothing by itself.
#
# A run calls run_begin NAME, which makes a fresh folder build/e2e/NAME and arms the clean-up.
# Everything the run starts or mounts afterwards goes on one stack, and the clean-up undoes the
# stack in reverse order on every way out (success, failure, Ctrl-C, SIGTERM): processes are ended
# by their PID, wineservers with "wineserver -k", mounts with "umount -R".

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_ROOT=$(cd "$E2E_DIR/.." && pwd)
source "$E2E_ROOT/scripts/lib/session.sh"
source "$E2E_DIR/probe.sh"
E2E_OUT=${TAVRIN_E2E_OUT:-$E2E_ROOT/build/e2e}
# Wine prefix templates, made once per Wine and output folder.
PREFIX_CACHE=$E2E_OUT/cache
# The Wine 10 chroot lives outside the clone, so a fresh clone reuses it.
E2E_CHROOT=${TAVRIN_E2E_CHROOT:-/var/tmp/tavrin-e2e-trixie}
E2E_SUITE=${TAVRIN_E2E_SUITE:-trixie}
E2E_MIRROR=${TAVRIN_E2E_MIRROR:-}  # empty: debootstrap's own default mirror

unset DISPLAY PULSE_SERVER WINEPREFIX

# ---------------------------------------------------------------- clean-up stack

# The stack (scripts/lib/session.sh) is undone first; then whatever is left is a fault of the run.
run_cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  set +e
  unwind_cleanup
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
  # The programs draw at 96 dots per inch unless a run says otherwise (layout_at).
  layout_at 96
}

# layout_at DPI — the window's boxes and colours for a screen of DPI (e2e/probe.sh), and the status
# dot's colours the runs wait for.
layout_at() {
  layout_load "$1" || fail "tavrin-layout $1 printed no layout (TAVRIN_LAYOUT=${TAVRIN_LAYOUT:-})"
  GOOD=${COLOUR[status_listening]}   # "Listening"
  WARN=${COLOUR[status_no_audio]}    # "No audio"
  MUTED=${COLOUR[status_paused]}     # "Paused" (and "Starting…", "Waiting for audio")
  BRIGHT=${COLOUR[tempo_stable]}     # the tempo's digits once the tempo is stable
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

# ---------------------------------------------------------------- Wine

# A run uses one Wine at a time: "host" (this machine's Wine 8, use_wine_host in
# scripts/lib/session.sh) or "chroot" (Wine 10).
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
# start_wine_app — tavrin.exe under Wine 10 (the trixie root, which can capture in loopback): the
# root entered, its Wine chosen, a wineserver, the program and its window.
start_wine_app() {
  enter_chroot
  use_wine_chroot
  start_wineserver
  start_app
}
stop_app() { stop_pid "$APP_PID" tavrin.exe; }

title() { xdotool getwindowname "$WID" 2>/dev/null; }
title_is() { [ "$(title)" = "$1" ]; }

# click NAME — a left click in the middle of one of the layout's boxes (half, double, reset, on_top).
click() { click_box "$1"; }

# client_size — "WIDTHxHEIGHT" of the window (without a window manager, the X window is the client area).
client_size() { xdotool getwindowgeometry "$WID" | awk '/Geometry:/ { print $2 }'; }
# client_size_ok — the window has the client area of the layout loaded last.
client_size_ok() {
  [ "$(client_size)" = "$(box_size client)" ] || { log "client area is $(client_size), expected $(box_size client)"; return 1; }
}

# shot FILE — screenshot of the window's client area.
shot() { import -window "$WID" "$1" 2>/dev/null; }

# wait_for_dot COLOUR SECONDS — takes screenshots until the status dot has COLOUR.
wait_for_dot() {
  local colour=$1 limit=$2
  wait_until "$limit" "status dot $colour" dot_now "$colour"
}
dot_now() { shot "$RUN/dot.png" && probe_dot "$RUN/dot.png" "$1"; }

# music_to SINK FILE [NAME] — plays FILE into SINK; sets PLAY_PID.
music_to() {
  spawn "${3:-paplay}" paplay -d "$1" "$2"
  PLAY_PID=$SPAWNED
}

# title_after SECONDS TITLE SINCE EVENT — waits up to SECONDS for the window title TITLE, fails
# saying what the title is instead, and notes the time from SINCE as "EVENT to correct title".
title_after() {
  local limit=$1 want=$2 since=$3 event=$4
  wait_until "$limit" "title '$want'" title_is "$want" ||
    fail "title is '$(title)' $limit s after $event"
  note "$event to correct title" "$(elapsed "$since") s"
}

# paused_keeping TITLE SECONDS SINCE — within SECONDS of the music stopping (at SINCE) the status
# dot turns to the muted colour of "Paused", and the title still reads TITLE.
paused_keeping() {
  local want=$1 limit=$2 since=$3
  wait_for_dot "$MUTED" "$limit" || fail "status did not turn Paused ($MUTED) within $limit s"
  note "music stop to Paused" "$(elapsed "$since") s"
  title_is "$want" || fail "the title lost the key and tempo in silence: '$(title)'"
}

tempo_bright() { shot "$RUN/tempo.png" && probe_has "$RUN/tempo.png" "$BRIGHT" tempo; }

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
  music_gen_ensure native || fail "cannot build music_gen"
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

# root_ensure DIR SUITE WHAT CHECK [PACKAGES...] — a minimal debootstrap of SUITE in DIR with
# PACKAGES installed, built once under the lock DIR.lock (log in DIR.log); CHECK, a command run in
# the new root, must succeed. The stamp DIR/.tavrin-e2e-ready marks it complete. A half-built root
# (no stamp) is removed and built again, never while anything is mounted in it.
root_ensure() {
  local dir=$1 suite=$2 what=$3 check=$4
  shift 4
  local stamp=$dir/.tavrin-e2e-ready lockfd
  [ -e "$stamp" ] && return 0
  exec {lockfd}>"$dir.lock"
  flock "$lockfd"
  if [ -e "$stamp" ]; then exec {lockfd}>&-; return 0; fi
  if [ -n "$(mounts_under "$dir")" ]; then
    log "refusing to rebuild $dir: something is mounted under it:"
    mounts_under "$dir" >&2
    exec {lockfd}>&-
    return 1
  fi
  log "building $what in $dir (a few minutes; log in $dir.log)"
  local t0=$SECONDS rc=0
  rm -rf "$dir"
  debootstrap --variant=minbase "$suite" "$dir" ${E2E_MIRROR:+"$E2E_MIRROR"} >"$dir.log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    # apt inside needs /proc and /dev, or packages end up half installed.
    mount -t proc proc "$dir/proc" &&
      mount --rbind /dev "$dir/dev" && mount --make-rslave "$dir/dev" &&
      chroot "$dir" apt-get update -q >>"$dir.log" 2>&1 &&
      { (($# == 0)) || chroot "$dir" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends "$@" >>"$dir.log" 2>&1; } &&
      chroot "$dir" apt-get clean >>"$dir.log" 2>&1 &&
      chroot "$dir" sh -c "$check" >>"$dir.log" 2>&1 || rc=$?
    umount -R "$dir/dev" 2>/dev/null
    umount "$dir/proc" 2>/dev/null
  fi
  if [ "$rc" -ne 0 ] || [ -n "$(mounts_under "$dir")" ]; then
    log "building $what failed (see $dir.log)"
    exec {lockfd}>&-
    return 1
  fi
  touch "$stamp"
  log "$what ready in $((SECONDS - t0)) s"
  exec {lockfd}>&-
}

# chroot_ensure — the chroot with Wine 10, built once.
chroot_ensure() {
  root_ensure "$E2E_CHROOT" "$E2E_SUITE" "the Wine 10 chroot" "WINEDEBUG=-all wine --version" \
    wine wine64 fonts-dejavu-core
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
