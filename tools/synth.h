#pragma once
// Test music for the file analyser's tests and benchmark: chords of a known key
// over a drum pattern at a known tempo, with a quiet noise floor so that no hop is
// silent (silent hops are cut from the tempo envelope). Not part of the program.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin {

struct MusicSpec {
  double rate = 44100;
  double seconds = 30;
  double bpm = 128;
  std::int64_t tonic = 9;  // pitch class, 0 = C
  bool minor = true;
  double cents = 0;        // tuning offset of every note from A = 440 Hz
  std::uint32_t seed = 1;  // noise of the drums and the floor
};

// The parts of the mix, each one mono track of the same length; their sum is the
// music. Every part stays within ±0.15 so that even 6 × a part fits full scale.
struct MusicParts {
  std::vector<float> chords;  // i–iv–V–i (minor) or I–IV–V–I (major), one bar each
  std::vector<float> kick;    // on every beat
  std::vector<float> hats;    // on the off-beats
  std::vector<float> floor;   // quiet noise
};

MusicParts synthMusic(const MusicSpec& spec);
std::vector<float> mixDown(const MusicParts& p);

// Writes interleaved frames with libsndfile; `format` is an SF_FORMAT_* major
// format or'ed with a subtype. Returns an empty string, or why it failed.
std::string writeSoundFile(const std::string& path, int format, int rate, int channels,
                           std::span<const float> interleaved);

}  // namespace tavrin
