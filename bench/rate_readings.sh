#!/usr/bin/env bash
# The same recordings at every device rate: how often the tempo is right and how
# often key and tempo agree with the family's base rate (44.1 kHz for 88.2, 176.4,
# 352.8 and 705.6 kHz; 48 kHz for 96, 192, 384 and 768 kHz), for one or two
# builds of tavrin-analyze (e.g. before and after a change of the front stage;
# build the older commit as bench/compare_analyze.sh says).
#
#   bench/rate_readings.sh NAME=TAVRIN_ANALYZE [NAME=TAVRIN_ANALYZE]    (about 20 minutes)
#   SONGS=N bench/rate_readings.sh ...    (the first N songs, default 12)
#
# Recordings with a known tempo, from Debian packages: the MIDI songs of
# openttd-openmsx rendered with fluidsynth (fluid-soundfont-gm), the first
# SONGS of those with one tempo throughout, 40 s from the 5th second, the tempo
# their file states; and
# the drum loops of sonic-pi-samples repeated to 30 s, the tempo at which the
# loop holds a power-of-two number of beats between 80 and 160 BPM. Each is made
# mono at 44.1 kHz and resampled to each rate with sox's repeatable (-R)
# high-quality resampler. A tempo is right within 4 % of the truth ("strict"),
# or of twice or half of it ("octave").
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 NAME=TAVRIN_ANALYZE [NAME=TAVRIN_ANALYZE]" >&2; exit 2; }
WORK=$(mktemp -d /tmp/tavrin-rates.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
SRC=$WORK/src
mkdir -p "$SRC"
: >"$WORK/truth.txt"

MSX=/usr/share/games/openttd/baseset/openmsx SF=/usr/share/sounds/sf2/FluidR3_GM.sf2
songs=0
for m in "$MSX"/*.mid; do
  [ "$songs" -lt "${SONGS:-12}" ] || break
  bpm=$(python3 - "$m" <<'EOF'
import sys
b = open(sys.argv[1], 'rb').read()
tempi = set()
i = b.find(b'\xff\x51\x03')
while i >= 0:
    tempi.add(int.from_bytes(b[i + 3:i + 6], 'big'))
    i = b.find(b'\xff\x51\x03', i + 1)
print('%.3f' % (60e6 / tempi.pop()) if len(tempi) == 1 else '')
EOF
)
  [ -n "$bpm" ] || continue
  songs=$((songs + 1))
  name=midi_$(basename "$m" .mid)
  fluidsynth -ni -g 0.6 -F "$WORK/r.wav" -r 44100 "$SF" "$m" >/dev/null 2>&1
  sox "$WORK/r.wav" -c 1 "$SRC/$name.wav" trim 5 40
  echo "$name $bpm" >>"$WORK/truth.txt"
done
SP=/usr/share/sonic-pi/samples
for f in "$SP"/loop_*.flac; do
  name=$(basename "$f" .flac)
  len=$(soxi -D "$f")
  bpm=$(awk -v l="$len" 'BEGIN { b = 4; while (b * 60 / l < 80) b *= 2; while (b * 60 / l >= 160) b /= 2; printf "%.3f", b * 60 / l }')
  sox "$f" -r 44100 -c 1 "$SRC/$name.wav" repeat 40 trim 0 30
  echo "$name $bpm" >>"$WORK/truth.txt"
done

RATES="44100 48000 88200 96000 176400 192000 352800 384000 705600 768000"
: >"$WORK/readings.txt"
for f in "$SRC"/*.wav; do
  name=$(basename "$f" .wav)
  for rate in $RATES; do
    g=$WORK/at.wav
    if [ "$rate" = 44100 ]; then cp "$f" "$g"; else sox -R "$f" -r "$rate" "$g"; fi
    for build in "$@"; do
      out=$("${build#*=}" --json --jobs 1 -- "$g" 2>/dev/null || true)
      echo "${build%%=*} $rate $name $out" >>"$WORK/readings.txt"
    done
  done
done

python3 - "$WORK/truth.txt" "$WORK/readings.txt" <<'EOF'
import json, sys
truth = dict(l.split() for l in open(sys.argv[1]))
truth = {k: float(v) for k, v in truth.items()}
got = {}  # (build, rate, name) -> (key, bpm) or None when refused
for line in open(sys.argv[2]):
    build, rate, name, out = line.rstrip('\n').split(' ', 3)
    try:
        j = json.loads(out)
        f = j['final']
        key = f['key']['name'] if f.get('key') else None
        bpm = f['bpm']['value'] if f.get('bpm') else None
        got[build, int(rate), name] = (key, bpm)
    except (ValueError, KeyError, TypeError):
        got[build, int(rate), name] = None
builds = list(dict.fromkeys(b for b, _, _ in got))
rates = sorted({r for _, r, _ in got})
names = sorted(truth)
def near(b, t):
    return b is not None and abs(b - t) <= 0.04 * t
print(f"{len(names)} recordings ({sum(n.startswith('midi_') for n in names)} MIDI songs, "
      f"{sum(n.startswith('loop_') for n in names)} loops)")
print("build   rate    tempo strict  tempo octave  key = base  tempo = base  both = base  refused")
for b in builds:
    for r in rates:
        base = 44100 if r % 44100 == 0 else 48000
        strict = octave = keyEq = tempoEq = both = refused = 0
        for n in names:
            g = got.get((b, r, n))
            if g is None:
                refused += 1
                continue
            key, bpm = g
            t = truth[n]
            strict += near(bpm, t)
            octave += near(bpm, t) or near(bpm, 2 * t) or near(bpm, t / 2)
            bg = got.get((b, base, n))
            if bg is not None:
                keyEq += key == bg[0]
                tempoEq += (bpm is None and bg[1] is None) or (
                    bpm is not None and bg[1] is not None and abs(bpm - bg[1]) < 0.5)
                both += key == bg[0] and ((bpm is None and bg[1] is None) or (
                    bpm is not None and bg[1] is not None and abs(bpm - bg[1]) < 0.5))
        print(f"{b:7} {r:6}  {strict:12}  {octave:12}  {keyEq:10}  {tempoEq:12}  {both:11}  {refused:7}")
EOF
