#pragma once
// Test music for the tests, the benchmarks and the end-to-end runs: synthesised
// pieces of a known key over a beat at a known tempo, each with something under
// the beat so that no hop is silent (silent hops are cut from the tempo
// envelope). Every piece is the same samples for the same arguments. Not part
// of the program.
//
// The generators are portable C++ (they build for every target, the Windows
// test programs included); writeSoundFile needs libsndfile and exists in
// native builds only.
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

// Piece a then piece b, both at `rate`: `gap` seconds of silence between them,
// or (negative) a linear crossfade that long. `bStart` receives the sample where
// b begins (its fade-in, for a crossfade).
std::vector<float> joinPieces(const std::vector<float>& a, const std::vector<float>& b, double rate,
                              double gap, std::size_t& bStart);

// A piece made sample by sample, cheap enough for the engine's own tests and
// benchmarks: a kick (a decaying sine at kickHz) on every beat with a noise
// click, a chord per bar (sines at the given frequencies), and a faint floor,
// noise or a high tone. The noise comes from a small linear congruential
// generator.
struct ClickSpec {
  double rate = 48000;
  double seconds = 60;
  double bpm = 120;
  double kickHz = 60;
  double click = 0.2;  // peak of the noise click on each beat; 0 for none
  double hat = 0;      // peak of a noise hi-hat on each off-beat; 0 for none
  std::vector<std::vector<double>> chords = {{220.0, 261.63, 329.63}};  // Hz, one a bar, repeated
  double second = 0;   // level of each chord tone's overtone (the tone itself is 0.05) …
  int overtone = 2;    // … and which harmonic it is
  double floorHz = 0;  // the floor is a sine at this frequency; 0 for noise
  std::uint32_t seed = 1;
};
std::vector<float> clickMusic(const ClickSpec& spec);

// A song for the engine's end-to-end tests: a kick falling from 150 to 50 Hz
// with a click on every beat, one chord per bar (MIDI notes, three partials a
// note) with its root an octave down, and a faint noise floor.
struct SongSpec {
  double bpm = 120;
  std::vector<std::vector<int>> bars;  // MIDI notes of one chord per bar, repeated
  std::uint32_t seed = 11;
};
std::vector<float> songMusic(const SongSpec& song, double rate, double seconds);

// The end-to-end runs' piece: a four-bar chord loop in a key (i–iv–V–i in
// minor with the raised seventh, I–IV–V–I in major) from octave-only partials,
// so every spectral peak lands on a note of the chord, a bass doubling the
// root, a pad that never stops, a kick on every beat, a snare on 2 and 4 and a
// hi-hat on the eighths. Stereo: the hi-hat leans right, the snare left.
struct BandSpec {
  int tonic = 9;  // pitch class, 0 = C
  bool minor = true;
  double bpm = 128;
  double seconds = 60;
  int rate = 48000;
};
struct StereoMusic {
  std::vector<float> left;
  std::vector<float> right;
};
StereoMusic bandMusic(const BandSpec& spec);

// Writes a 16-bit PCM stereo WAV file (samples clipped to ±1 and scaled by
// 32767); needs no library, so the demo of scripts/run.sh can use it. False
// when the file cannot be written.
bool writeWav16(const std::string& path, const StereoMusic& music, int rate);

// Writes interleaved frames with libsndfile; `format` is an SF_FORMAT_* major
// format or'ed with a subtype. Returns an empty string, or why it failed.
std::string writeSoundFile(const std::string& path, int format, int rate, int channels,
                           std::span<const float> interleaved);

}  // namespace tavrin
