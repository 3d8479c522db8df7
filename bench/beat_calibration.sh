#!/usr/bin/env bash
# Measures the beat evidence and relief of the tempo estimate on steady sound and
# on music with a beat, at several rates, and shows how the thresholds
# kMinBeatEvidence and kMinBeatRelief separate them (analysis/beat_evidence.h
# records the figures).
#
#   bench/beat_calibration.sh [BUILD_DIR]    (default build/native; about 10 minutes)
#
# Needs sox, espeak-ng, fluidsynth with fluid-soundfont-gm, sonic-pi-samples and
# openttd-openmsx (Debian packages); missing sources are skipped with a note.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/native}
cmake --build "$BUILD" --target beat_calibration -j2 >/dev/null
CAL=$BUILD/bench/beat_calibration
WORK=$(mktemp -d /tmp/tavrin-beat.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
S=$WORK/steady B=$WORK/beat P=$WORK/speech
mkdir -p "$S" "$B" "$P"
R=44100

# Steady sound: tones at three levels, chords, hum, noise.
for f in 55 110 220 440 1000 3000; do
  for v in 0.5 0.05 0.005; do sox -n -r $R "$S/tone_${f}_$v.wav" synth 30 sine $f vol $v; done
done
sox -n -r $R -c 3 "$WORK/c.wav" synth 60 sine 261.63 sine 329.63 sine 392 vol 0.33
sox "$WORK/c.wav" -c 1 "$S/chord_C.wav" remix 1-3
sox -n -r $R -c 3 "$WORK/am.wav" synth 30 sine 220 sine 261.63 sine 329.63 vol 0.33
sox "$WORK/am.wav" -c 1 "$S/chord_Am.wav" remix 1-3
sox -n -r $R "$S/readme_pad.wav" synth 30 sine 220 sine 261.63 sine 329.63 vol 0.3
sox -n -r $R "$S/hum_50.wav" synth 30 sine 50 vol 0.3
sox -n -r $R "$S/hum_50_harmonics.wav" synth 30 sine 50 sine 100 sine 150 vol 0.3
sox -n -r $R "$S/hum_60.wav" synth 30 sine 60 vol 0.1
for c in white pink brown; do sox -n -r $R "$S/noise_$c.wav" synth 30 ${c}noise vol 0.3; done
sox -n -r $R "$S/noise_white_full.wav" synth 30 whitenoise vol 0.99

# Music with a beat: the README's groove, a quiet hi-hat under a chord,
# sonic-pi drum loops, MIDI songs.
sox -n -r $R "$WORK/kick.wav" synth 0.06 sine 90 fade 0 0.06 0.05 pad 0 0.40875 repeat 63
sox -m "$S/readme_pad.wav" "$WORK/kick.wav" "$B/readme_groove.wav" trim 0 30
sox -n -r $R "$WORK/hat.wav" synth 0.03 whitenoise highpass 6000 fade 0 0.03 0.025 vol 0.05 pad 0 0.47 repeat 59 2>/dev/null
sox -n -r $R "$WORK/amL.wav" synth 30 sine 220 sine 261.63 sine 329.63 vol 0.5
sox -m "$WORK/amL.wav" "$WORK/hat.wav" "$B/hat_under_chord.wav" trim 0 30 2>/dev/null
SP=/usr/share/sonic-pi/samples
if [ -d $SP ]; then
  for l in amen amen_full breakbeat compus electric garzul industrial mehackit1 mehackit2 mika perc1 perc2 safari tabla; do
    sox $SP/loop_$l.flac -r $R -c 1 "$B/loop_$l.wav" repeat 40 trim 0 30
  done
else echo "no sonic-pi-samples: skipping the drum loops" >&2; fi
MSX=/usr/share/games/openttd/baseset/openmsx SF=/usr/share/sounds/sf2/FluidR3_GM.sf2
if [ -d $MSX ] && [ -f $SF ] && command -v fluidsynth >/dev/null; then
  for m in $MSX/*.mid; do fluidsynth -ni -g 0.6 -F "$B/midi_$(basename "$m" .mid).wav" -r $R $SF "$m" >/dev/null 2>&1; done
else echo "no openttd-openmsx or fluidsynth: skipping the MIDI songs" >&2; fi

# Speech: not steady, not a beat; reported for its tempo only.
if command -v espeak-ng >/dev/null; then
  T="The quick brown fox jumps over the lazy dog. A careful listener would never tap along to a news reader, \
however clearly the syllables come. This sentence goes on for a while to make the recording long enough for \
the tempo estimate to run many times over, with pauses between the sentences as in real speech."
  espeak-ng -w "$P/speech_en.wav" "$T $T"
  espeak-ng -s 220 -v en-us -w "$P/speech_en_fast.wav" "$T $T $T"
  espeak-ng -s 120 -v de -w "$P/speech_de_slow.wav" "$T $T"
fi

for rate in 22050 44100 48000 88200 96000; do
  for kind in steady beat speech; do
    for f in "$WORK/$kind"/*.wav; do
      [ -e "$f" ] || continue
      if [ $rate = $R ]; then g=$f; else g=$WORK/at_$rate.wav; sox "$f" -r $rate "$g" 2>/dev/null; fi
      line=$("$CAL" "$g")
      echo "$rate $kind $(basename "$f" .wav) ${line#* }"
    done
  done
done | tee "$WORK/all.txt"

echo
# Columns: rate kind name estimates lowest highest showing-no-beat final-tempo
#          lowest-relief highest-relief (of the estimates whose evidence reaches the threshold)
awk -v t="$(grep -o 'kMinBeatEvidence = [0-9.]*' analysis/beat_evidence.h | awk '{print $3}')" \
    -v tr="$(grep -o 'kMinBeatRelief = [0-9.]*' analysis/beat_evidence.h | awk '{print $3}')" '
  $4 > 0 { if ($2 == "steady" && (smax == "" || $6 > smax)) { smax = $6; sw = $1 " " $3 }
           if ($2 == "beat" && (bmin == "" || $5 < bmin)) { bmin = $5; bw = $1 " " $3 }
           if ($2 == "steady" && $6 >= t && (srmax == "" || $10 > srmax)) { srmax = $10; srw = $1 " " $3 }
           if ($2 == "beat" && $6 >= t && (brmin == "" || $9 < brmin)) { brmin = $9; brw = $1 " " $3 }
           if ($2 == "beat" && $7 > 0) low = low "\n  " $1 " " $3 ": " $7 " of " $4 " estimates, lowest " $5 }
  $2 == "steady" && $8 != "no-tempo" { tempo = tempo "\n  " $1 " " $3 ": " $8 }
  $2 == "speech" { speech = speech "\n  " $1 " " $3 ": " $8 }
  END {
    printf "threshold %s\nsteady sound, highest evidence: %s (%s)\nmusic with a beat, lowest: %s (%s)\n", t, smax, sw, bmin, bw
    printf "relief threshold %s\nsteady sound over the evidence threshold, highest relief: %s (%s)\n", tr, srmax == "" ? "none" : srmax, srw
    printf "music with a beat over the evidence threshold, lowest relief: %s (%s)\n", brmin, brw
    if (tempo != "") printf "steady sounds that end with a tempo:%s\n", tempo
    if (low != "") printf "estimates of music with a beat showing no beat (under either threshold):%s\n", low
    if (speech != "") printf "speech, final tempo:%s\n", speech
  }' "$WORK/all.txt"
