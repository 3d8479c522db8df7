// Writes test music for the end-to-end runs: a four-bar chord loop in a known key
// over a drum pattern at a known tempo, as a 16-bit stereo WAV file.
//
//   music_gen OUT.wav TONIC major|minor BPM SECONDS [RATE]
//
// TONIC is a pitch class 0 = C … 11 = B. The chords (i–iv–V–i in minor with the
// raised seventh, I–IV–V–I in major) are built from octave-only partials, so every
// spectral peak lands on a note of the chord; the bass doubles the root. The pad
// never stops, so the level never drops to silence between drum hits; the kick on
// every beat, the snare on 2 and 4 and the hi-hat on the eighths carry the tempo.
// The output is the same for the same arguments (fixed noise seed).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

double midiHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Small deterministic noise source for the snare and the hi-hat.
struct Noise {
  uint32_t state = 0x12345678u;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

void put16(std::FILE* f, uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, uint32_t v) {
  put16(f, static_cast<uint16_t>(v));
  put16(f, static_cast<uint16_t>(v >> 16));
}

bool writeWav(const char* path, const std::vector<float>& left, const std::vector<float>& right, int rate) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const uint32_t frames = static_cast<uint32_t>(left.size());
  const uint32_t dataBytes = frames * 4;
  std::fwrite("RIFF", 1, 4, f);
  put32(f, 36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, 2);
  put32(f, static_cast<uint32_t>(rate));
  put32(f, static_cast<uint32_t>(rate) * 4);
  put16(f, 4);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    for (float s : {left[i], right[i]}) {
      const double c = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(s)));
      put16(f, static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 32767.0))));
    }
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s OUT.wav TONIC(0-11) major|minor BPM SECONDS [RATE]\n", argv[0]);
    return 2;
  }
  const char* out = argv[1];
  const int tonic = std::atoi(argv[2]);
  const std::string mode = argv[3];
  const double bpm = std::atof(argv[4]);
  const double seconds = std::atof(argv[5]);
  const int rate = argc > 6 ? std::atoi(argv[6]) : 48000;
  if (tonic < 0 || tonic > 11 || (mode != "major" && mode != "minor") || bpm < 40 || bpm > 240 || seconds <= 0 ||
      rate < 8000) {
    std::fprintf(stderr, "music_gen: bad arguments\n");
    return 2;
  }
  const bool minor = mode == "minor";

  // Chords as semitones above the tonic: i iv V i (harmonic minor) or I IV V I.
  const std::vector<std::vector<int>> chords =
      minor ? std::vector<std::vector<int>>{{0, 3, 7}, {5, 8, 12}, {7, 11, 14}, {0, 3, 7}}
            : std::vector<std::vector<int>>{{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}};
  const std::vector<int> roots = {0, 5, 7, 0};

  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<float> left(frames), right(frames);
  const double beat = 60.0 / bpm;
  const double bar = 4 * beat;
  // Chord tones sit between A3 and G#4 (chosen by pitch class), the bass an octave and a half below.
  const int base = 57 + ((tonic - 9 + 12) % 12);  // tonic in 57 … 68
  Noise noise;
  double hatLow = 0;  // one-pole low-pass state; the hi-hat is the noise minus it

  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int barIndex = static_cast<int>(t / bar);
    const int chord = barIndex % 4;
    const double inBar = t - barIndex * bar;
    // A short fade at every chord change keeps the pad click-free; it never reaches zero.
    const double edge = std::fmin(inBar, bar - inBar);
    const double padEnv = 0.55 + 0.45 * std::fmin(1.0, edge / 0.02);

    double pad = 0;
    for (int step : chords[chord]) {
      const double f = midiHz(base + step);
      pad += std::sin(twoPi * f * t) + 0.4 * std::sin(twoPi * 2 * f * t) + 0.15 * std::sin(twoPi * 4 * f * t);
    }
    pad *= 0.07 * padEnv;
    const double fb = midiHz(base - 12 + roots[chord]);
    const double bass = 0.12 * padEnv * (std::sin(twoPi * fb * t) + 0.3 * std::sin(twoPi * 2 * fb * t));

    // Drums, from the position inside the current beat and eighth.
    const int beatIndex = static_cast<int>(t / beat);
    const double inBeat = t - beatIndex * beat;
    const double inEighth = std::fmod(t, beat / 2);
    // Kick: a falling sine (100 Hz down to 45 Hz) with a fast decay; the phase is the integral of the sweep.
    const double kf0 = 100, kf1 = 45, kTau = 0.035;
    const double kPhase = twoPi * (kf1 * inBeat + (kf0 - kf1) * kTau * (1 - std::exp(-inBeat / kTau)));
    const double kick = 0.55 * std::exp(-inBeat / 0.16) * std::sin(kPhase);
    const double n = noise.next();
    hatLow += 0.35 * (n - hatLow);
    const double hiss = n - hatLow;  // high-passed noise
    const double hat = 0.10 * std::exp(-inEighth / 0.025) * hiss;
    const bool snareBeat = beatIndex % 2 == 1;
    const double snare = snareBeat ? 0.22 * std::exp(-inBeat / 0.07) * (0.8 * hiss + 0.2 * n) : 0.0;

    // The master gain keeps the loudest coincidences (kick + snare + chord peak) below full scale.
    const double gain = 0.6;
    const double mono = pad + bass + kick;
    left[i] = static_cast<float>(gain * (mono + hat * 0.8 + snare));
    right[i] = static_cast<float>(gain * (mono + hat + snare * 0.8));
  }
  if (!writeWav(out, left, right, rate)) {
    std::fprintf(stderr, "music_gen: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
