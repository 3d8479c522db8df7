// Writes test music for the end-to-end runs and the demo of scripts/run.sh: a
// four-bar chord loop in a known key over a drum pattern at a known tempo, as a
// 16-bit stereo WAV file (bandMusic of the test-music library).
//
//   music_gen OUT.wav TONIC major|minor BPM SECONDS [RATE]
//
// TONIC is a pitch class 0 = C … 11 = B. The output is the same for the same
// arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testmusic/synth.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s OUT.wav TONIC(0-11) major|minor BPM SECONDS [RATE]\n", argv[0]);
    return 2;
  }
  const char* out = argv[1];
  tavrin::BandSpec spec;
  spec.tonic = std::atoi(argv[2]);
  const std::string mode = argv[3];
  spec.bpm = std::atof(argv[4]);
  spec.seconds = std::atof(argv[5]);
  spec.rate = argc > 6 ? std::atoi(argv[6]) : 48000;
  if (spec.tonic < 0 || spec.tonic > 11 || (mode != "major" && mode != "minor") || spec.bpm < 40 ||
      spec.bpm > 240 || spec.seconds <= 0 || spec.rate < 8000) {
    std::fprintf(stderr, "music_gen: bad arguments\n");
    return 2;
  }
  spec.minor = mode == "minor";
  if (!tavrin::writeWav16(out, tavrin::bandMusic(spec), spec.rate)) {
    std::fprintf(stderr, "music_gen: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
