#!/usr/bin/env bash
# Renders Debian's packaged MIDI songs (openttd-openmsx and planetblupi-music-midi,
# with fluidsynth and fluid-soundfont-gm) once into a cache folder and runs
# new_piece_bench over them: lags per join type, new pieces inside single songs,
# and the engine's cost.
#
#   bench/new_piece_bench.sh [BUILD_DIR]     (default build/native)
# Needs: apt-get install fluidsynth fluid-soundfont-gm openttd-openmsx planetblupi-music-midi
set -euo pipefail
build=${1:-build/native}
cache=${TAVRIN_BENCH_MUSIC:-/var/tmp/tavrin-bench-music}
sf=/usr/share/sounds/sf2/FluidR3_GM.sf2
mkdir -p "$cache"
for m in /usr/share/games/openttd/baseset/openmsx/*.mid /usr/share/planetblupi/music/*.mid; do
  [ -f "$m" ] || continue
  w="$cache/$(basename "$m" .mid).wav"
  [ -s "$w" ] || fluidsynth -ni -g 0.6 -F "$w" -r 44100 "$sf" "$m" >/dev/null 2>&1
done
songs=("$cache"/*.wav)
bench="$build/bench/new_piece_bench"
echo "== joins"; "$bench" joins "${songs[@]}"
echo "== single songs"; "$bench" singles "${songs[@]}"
echo "== cost (the first 8 songs)"; "$bench" cost "${songs[@]:0:8}"
