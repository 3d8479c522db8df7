#!/usr/bin/env bash
# Installs everything the build, the tests and the run need (Debian 12, as root).
# Safe to run again: it installs only what is missing.
set -euo pipefail

PKGS=(
  # native build and tests
  build-essential cmake ninja-build pkg-config git
  # the formatting check (scripts/check-format.sh): Debian 12's clang-format 14
  clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # tavrin-analyze: decoding audio files with FFmpeg's libraries (WAV, AIFF, FLAC, ALAC,
  # MP3, AAC/M4A, Ogg Vorbis, Opus, WMA); the ffmpeg command makes the tests' files
  libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  # tavrin-analyze: FLAC files read by libFLAC itself (faster, and no FFmpeg to load)
  libflac-dev
  # the tests' and benchmark's music writer (and the decoder the tests compare against)
  libsndfile1-dev
  # real songs for the engine's tests (tests/tools/songs_test.cpp): Debian's packaged MIDI
  # songs, rendered with fluidsynth and its General MIDI sound font
  fluidsynth fluid-soundfont-gm openttd-openmsx
  # Linux capture: libpulse (speaks to PulseAudio and to PipeWire's PulseAudio service)
  libpulse-dev
  # Linux capture tests: private PulseAudio and PipeWire servers (with WirePlumber and
  # a D-Bus session bus of their own), pactl and paplay
  pulseaudio pulseaudio-utils pipewire pipewire-pulse pipewire-bin wireplumber dbus-daemon
  # tavrin-analyze --write-tags: TagLib writes the key and tempo into the files' tags;
  # the tests read them back independently with mutagen
  libtag1-dev python3-mutagen
  # the tag-writing tests: extended attributes and POSIX ACLs on the test files (setfattr,
  # getfattr, setfacl, getfacl), ext2 images for a file system without fallocate (mkfs.ext2)
  attr acl e2fsprogs
  # Windows cross build and running it
  g++-mingw-w64-x86-64-posix wine wine64
  # end-to-end runs: virtual display, virtual sound server, screenshots, test music
  xvfb xdotool x11-utils imagemagick pulseaudio pulseaudio-utils sox flac
  fonts-dejavu-core fonts-liberation debootstrap python3 procps
  # reading the screenshots' pixels (e2e/pixels.py, for the end-to-end runs and the window tests)
  python3-pil
  # the Linux program's package: dpkg-shlibdeps for its dependencies, a check of its menu entry
  dpkg-dev desktop-file-utils
  # the manual pages, written in scdoc and built with the programs; man to read them
  scdoc man-db
  # the packages' checks: lintian (as a Debian maintainer runs it), the AppStream data's validator
  # (appstreamcli), and bash-completion, which the test of tavrin-analyze's completion loads
  lintian appstream bash-completion
  # the Linux window: X11, Cairo drawing, Pango text (python3 above turns the icon into its images)
  libx11-dev libcairo2-dev libpango1.0-dev
  # narrower faces for its one-line texts that are too wide in DejaVu Sans (DejaVu Sans
  # Condensed; fonts-liberation above brings Liberation Sans Narrow)
  fonts-dejavu-extra
  # its tests under Xvfb: a small window manager for On top, xrdb to set Xft.dpi, wmctrl to
  # change a window's state as the window manager's own menu does
  openbox x11-xserver-utils wmctrl
  # the window's CPU benchmark (bench/window_cpu.sh): a terminal audio visualiser
  # measured beside the program in the same run
  cava
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
