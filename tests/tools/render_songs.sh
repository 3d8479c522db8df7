#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders Debian's packaged MIDI songs (openttd-openmsx) with fluidsynth and
# fluid-soundfont-gm into OUT_DIR as NAME.wav (44.1 kHz), once: a song already
# rendered is kept. The songs test's fixture.
#   render_songs.sh OUT_DIR NAME...
set -eu
out=$1
shift
sf=/usr/share/sounds/sf2/FluidR3_GM.sf2
midi=/usr/share/games/openttd/baseset/openmsx
for f in "$sf" "$midi"; do
  [ -e "$f" ] || { echo "render_songs.sh: $f is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"
for name in "$@"; do
  [ -s "$out/$name.wav" ] && continue
  fluidsynth -ni -g 0.6 -T wav -F "$out/$name.wav.part" -r 44100 "$sf" "$midi/$name.mid" >/dev/null
  [ -s "$out/$name.wav.part" ] || { echo "render_songs.sh: $name rendered nothing" >&2; exit 1; }
  mv "$out/$name.wav.part" "$out/$name.wav"
done
