# Helpers for the end-to-end runs of the native Linux program `tavrin` (no Wine). Source it after
# lib.sh; it runs nothing by itself.
#
# TAVRIN_BIN names the program; TAVRIN_DEB the Debian package for the installation run.

# The native runs draw at 96 dots per inch, so the client area is the layout's at scale 1 (360 × 428).
XVFB_DPI=96
# The status dot is drawn with antialiasing: only its inner 5 × 5 pixels have exactly its colour.
DOT_SHARE=0.4

# The Debian 12 root the package is installed into: a minimal debootstrap cached outside the clone,
# never changed by a run (each run installs into an overlay of its own on top of it).
DEB_CHROOT=${TAVRIN_E2E_BOOKWORM:-/var/tmp/tavrin-e2e-bookworm}
# Packages apt downloads for the installation are kept here between runs.
DEB_ARCHIVES=$DEB_CHROOT.debs

# start_native [NAME] — starts TAVRIN_BIN with the run's DISPLAY and PULSE_SERVER and waits for its
# window. Sets APP_PID and WID.
start_native() {
  local name=${1:-tavrin}
  APP_T0=$(now)
  spawn "$name" "$TAVRIN_BIN"
  APP_PID=$SPAWNED
  WID=
  wait_until 15 "the Tavrin window" find_native_window || fail "no window appeared (see $RUN/$name.log)"
  log "window $WID after $(elapsed "$APP_T0") s (pid $APP_PID)"
}
find_native_window() {
  alive "$APP_PID" || { log "tavrin exited early: $(tail -3 "$RUN/tavrin.log" 2>/dev/null)"; return 2; }
  WID=$(xdotool search --onlyvisible --classname '^tavrin$' 2>/dev/null | awk 'NR == 1')
  [ -n "$WID" ]
}

# default_moves_to SINK — makes SINK the default output; the capture must follow to its monitor
# within 5 s.
default_moves_to() {
  local t
  pactl set-default-sink "$1" || fail "cannot make $1 the default output"
  t=$(now)
  wait_until 5 "capture from $1.monitor" capture_from "$1.monitor" ||
    fail "the capture did not move to $1.monitor: $(pactl list short source-outputs)"
  note "default change to capture moved" "$(elapsed "$t") s"
}

# no_audio_detail — the status detail under "No audio" is drawn (in the warning colour, over the
# bars), that is, the window says why it cannot hear.
no_audio_detail() { shot "$RUN/detail.png" && probe_has "$RUN/detail.png" "${COLOUR[status_detail]}" detail_area; }

# ---------------------------------------------------------------- PipeWire

# start_pipewire SINK:RATE[:CHANNELS]... — PipeWire with WirePlumber and its PulseAudio service,
# on a private D-Bus session bus, all in the run folder; null sinks made through the PulseAudio
# service, the first the default. Exports PULSE_SERVER.
start_pipewire() {
  local dir=$RUN/pw
  mkdir -p "$dir"
  chmod 700 "$dir"
  export XDG_RUNTIME_DIR=$dir HOME=$dir
  : >"$dir/bus.pid"
  spawn dbus dbus-daemon --session --nofork --address="unix:path=$dir/bus" --print-pid=9 9>"$dir/bus.pid"
  wait_until 10 "the D-Bus session bus" test -S "$dir/bus" || fail "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
  spawn pipewire pipewire
  wait_until 10 "PipeWire" test -S "$dir/pipewire-0" || fail "PipeWire did not start (see $RUN/pipewire.log)"
  spawn wireplumber wireplumber
  spawn pipewire-pulse pipewire-pulse
  export PULSE_SERVER=unix:$dir/pulse/native
  wait_until 15 "PipeWire's PulseAudio service" pactl_ok || fail "pipewire-pulse did not answer"
  local s name rate ch
  for s in "$@"; do
    IFS=: read -r name rate ch <<<"$s"
    pactl load-module module-null-sink sink_name="$name" sink_properties=device.description="$name" \
      rate="$rate" channels="${ch:-2}" $(channel_map "${ch:-2}") >/dev/null ||
      fail "cannot make the sink $name on PipeWire"
  done
  # WirePlumber must be up for the default to stick; it answers "Not supported" until then.
  wait_until 15 "the default sink ${1%%:*}" set_default "${1%%:*}" || fail "cannot make ${1%%:*} the default sink"
  log "PipeWire ($(pactl info | awk -F': ' '/Server Name/ { print $2 }')) with sinks: $*"
}
set_default() { pactl set-default-sink "$1" 2>/dev/null && default_sink_is "$1"; }
default_sink_is() { [ "$(pactl get-default-sink 2>/dev/null)" = "$1" ]; }

# ---------------------------------------------------------------- the Debian 12 root

# deb_chroot_ensure — the clean Debian 12 root, built once.
deb_chroot_ensure() { root_ensure "$DEB_CHROOT" bookworm "a clean Debian 12 root" true; }

# deb_root DIR — DIR becomes a writable copy of the clean root (an overlay: the root itself is never
# written), with /proc, /dev, the X socket folder, the run's sound server folder (at the same path)
# and the package cache mounted. Every mount is undone by the clean-up.
deb_root() {
  local root=$1
  deb_chroot_ensure || fail "no Debian 12 root"
  mkdir -p "$RUN/overlay/upper" "$RUN/overlay/work" "$root" "$DEB_ARCHIVES/partial"
  mount -t overlay overlay -o "lowerdir=$DEB_CHROOT,upperdir=$RUN/overlay/upper,workdir=$RUN/overlay/work" "$root" ||
    fail "cannot mount an overlay on $DEB_CHROOT"
  push_cleanup unmount "$root"
  chroot_mount proc proc "$root/proc"
  chroot_mount rbind /dev "$root/dev"
  chroot_mount bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  chroot_mount bind "$DEB_ARCHIVES" "$root/var/cache/apt/archives"
  chroot_mount bind "$RUN/pulse" "$root$RUN/pulse"
}
