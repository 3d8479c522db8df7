// Writes a piece of the test music (chords of a key over drums at a tempo) as a
// 16-bit stereo WAV, chords left and drums right, for the side-by-side benchmark
// and for comparing the analyser's output between two builds.
//
//   bench_music OUT.wav [RATE [SECONDS [BPM [TONIC [major|minor [CENTS]]]]]]
//   defaults: 48000 Hz, 180 s, 128 BPM, tonic 9 (A), minor, 0 cents
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testmusic/synth.h"

namespace {

bool number(const char* s, double lo, double hi, double& out) {
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (end == s || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tavrin::MusicSpec spec;
  spec.rate = 48000;
  spec.seconds = 180;
  double tonic = 9;
  const bool ok =
      argc >= 2 && argc <= 8 && (argc < 3 || number(argv[2], 8000, 384000, spec.rate)) &&
      (argc < 4 || number(argv[3], 1, 3600, spec.seconds)) &&
      (argc < 5 || number(argv[4], 30, 300, spec.bpm)) &&
      (argc < 6 || number(argv[5], 0, 11, tonic)) &&
      (argc < 7 || std::string(argv[6]) == "major" || std::string(argv[6]) == "minor") &&
      (argc < 8 || number(argv[7], -50, 50, spec.cents));
  if (!ok) {
    std::fprintf(
        stderr,
        "usage: bench_music OUT.wav [RATE [SECONDS [BPM [TONIC [major|minor [CENTS]]]]]]\n");
    return 2;
  }
  spec.tonic = static_cast<std::int64_t>(tonic);
  spec.minor = argc < 7 || std::string(argv[6]) == "minor";
  const tavrin::MusicParts p = tavrin::synthMusic(spec);
  std::vector<float> frames(p.chords.size() * 2);
  for (std::size_t i = 0; i < p.chords.size(); ++i) {
    frames[2 * i] = 2 * (p.chords[i] + p.floor[i]);
    frames[2 * i + 1] = 2 * (p.kick[i] + p.hats[i]);
  }
  const std::string err = tavrin::writeSoundFile(argv[1], SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                 static_cast<int>(spec.rate), 2, frames);
  if (!err.empty()) {
    std::fprintf(stderr, "bench_music: %s: %s\n", argv[1], err.c_str());
    return 1;
  }
  return 0;
}
