#include "testmusic/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "analysis/constants.h"

namespace tavrin {

namespace {

double noteHz(double midi, double cents) {
  return 440.0 * std::pow(2.0, (midi - 69.0 + cents / 100.0) / 12.0);
}

// A note with a few decaying harmonics, so that the chroma sees real peaks.
void addNote(std::vector<float>& out, double rate, std::size_t from, std::size_t len, double hz,
             double amp) {
  constexpr double harm[] = {1.0, 0.5, 0.3, 0.15};
  const double fade = 0.01 * rate;  // 10 ms ramps: no clicks at chord changes
  for (std::size_t i = 0; i < len && from + i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double env = 1.0;
    if (static_cast<double>(i) < fade) env = static_cast<double>(i) / fade;
    if (static_cast<double>(len - i) < fade) env = static_cast<double>(len - i) / fade;
    double s = 0;
    for (std::size_t h = 0; h < std::size(harm); ++h) {
      s += harm[h] * std::sin(2 * std::numbers::pi * hz * static_cast<double>(h + 1) * t);
    }
    out[from + i] += static_cast<float>(amp * env * s);
  }
}

}  // namespace

MusicParts synthMusic(const MusicSpec& spec) {
  const std::size_t n = static_cast<std::size_t>(spec.seconds * spec.rate);
  MusicParts p;
  p.chords.assign(n, 0.0f);
  p.kick.assign(n, 0.0f);
  p.hats.assign(n, 0.0f);
  p.floor.assign(n, 0.0f);

  const double beat = 60.0 / spec.bpm * spec.rate;  // samples per beat
  const std::size_t bar = static_cast<std::size_t>(4 * beat);

  // Chords as semitones above the tonic: i/I, iv/IV, V, i/I.
  const std::vector<std::vector<int>> minorChords = {{0, 3, 7}, {5, 8, 12}, {7, 11, 14}, {0, 3, 7}};
  const std::vector<std::vector<int>> majorChords = {{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}};
  const auto& chords = spec.minor ? minorChords : majorChords;
  const double root = 48 + static_cast<double>(spec.tonic);  // around C3 … B3
  for (std::size_t b = 0, from = 0; from < n; ++b, from += bar) {
    const auto& c = chords[b % chords.size()];
    for (int step : c)
      addNote(p.chords, spec.rate, from, bar, noteHz(root + step, spec.cents), 0.016);
    addNote(p.chords, spec.rate, from, bar, noteHz(root - 12 + c[0], spec.cents), 0.022);  // bass
  }

  std::mt19937 rng(spec.seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const std::size_t kickLen = static_cast<std::size_t>(0.18 * spec.rate);
  const std::size_t hatLen = static_cast<std::size_t>(0.04 * spec.rate);
  for (std::size_t k = 0;; ++k) {
    const std::size_t at = static_cast<std::size_t>(std::llround(static_cast<double>(k) * beat));
    if (at >= n) break;
    // Kick: a sine falling from 150 to 50 Hz with a short noise click.
    double phase = 0;
    for (std::size_t i = 0; i < kickLen && at + i < n; ++i) {
      const double t = static_cast<double>(i) / spec.rate;
      const double hz = 50 + 100 * std::exp(-t / 0.03);
      phase += 2 * std::numbers::pi * hz / spec.rate;
      double s = 0.13 * std::exp(-t / 0.06) * std::sin(phase);
      if (t < 0.004) s += 0.02 * noise(rng);
      p.kick[at + i] += static_cast<float>(s);
    }
    // Hi-hat half a beat later: bright noise with a fast decay.
    const std::size_t off =
        static_cast<std::size_t>(std::llround((static_cast<double>(k) + 0.5) * beat));
    float prev = 0;
    for (std::size_t i = 0; i < hatLen && off + i < n; ++i) {
      const float w = noise(rng);
      const double t = static_cast<double>(i) / spec.rate;
      p.hats[off + i] += static_cast<float>(0.05 * std::exp(-t / 0.012)) * (w - prev);
      prev = w;
    }
  }
  for (std::size_t i = 0; i < n; ++i) p.floor[i] = 0.003f * noise(rng);
  return p;
}

std::vector<float> mixDown(const MusicParts& p) {
  std::vector<float> m(p.chords.size());
  for (std::size_t i = 0; i < m.size(); ++i)
    m[i] = p.chords[i] + p.kick[i] + p.hats[i] + p.floor[i];
  return m;
}

std::vector<float> joinPieces(const std::vector<float>& a, const std::vector<float>& b, double rate,
                              double gap, std::size_t& bStart) {
  std::vector<float> out(a);
  if (gap >= 0) {
    out.resize(out.size() + static_cast<std::size_t>(gap * rate), 0.0f);
    bStart = out.size();
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  const auto n = std::min({static_cast<std::size_t>(-gap * rate), a.size(), b.size()});
  bStart = a.size() - n;
  for (std::size_t i = 0; i < n; ++i) {
    const float up = static_cast<float>(i) / static_cast<float>(n);
    out[bStart + i] = out[bStart + i] * (1.0f - up) + b[i] * up;
  }
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(n), b.end());
  return out;
}

std::vector<float> clickMusic(const ClickSpec& spec) {
  std::vector<float> x(static_cast<std::size_t>(spec.rate * spec.seconds));
  const double beat = 60.0 / spec.bpm;
  std::uint32_t seed = spec.seed;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / spec.rate;
    const double dt = std::fmod(t, beat);  // time since the beat
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    double v = 0.5 * std::exp(-dt / 0.05) * std::sin(kTwoPi * spec.kickHz * dt);
    if (spec.click != 0.0) v = v + spec.click * std::exp(-dt / 0.002) * noise;
    if (spec.hat != 0.0) v = v + spec.hat * std::exp(-std::fmod(t + beat / 2, beat) / 0.01) * noise;
    v = v + (spec.floorHz != 0.0 ? 0.003 * std::sin(kTwoPi * spec.floorHz * t) : 0.003 * noise);
    const auto bar = static_cast<std::size_t>(t / (4 * beat)) % spec.chords.size();
    for (double f : spec.chords[bar]) {
      if (spec.second != 0.0)
        v += 0.05 * std::sin(kTwoPi * f * t) +
             spec.second * std::sin(kTwoPi * spec.overtone * f * t);
      else
        v += 0.05 * std::sin(kTwoPi * f * t);
    }
    x[i] = static_cast<float>(v);
  }
  return x;
}

namespace {

double midiHz(double note) {
  return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Small deterministic noise source for the snare and the hi-hat.
struct Noise {
  std::uint32_t state = 0x12345678u;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

void put16(std::FILE* f, std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, std::uint32_t v) {
  put16(f, static_cast<std::uint16_t>(v));
  put16(f, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::vector<float> songMusic(const SongSpec& song, double sr, double seconds) {
  const auto n = static_cast<std::size_t>(seconds * sr);
  std::vector<float> out(n);
  std::mt19937 rng(song.seed);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const double beat = 60.0 / song.bpm;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / sr;
    const double beatPos = t / beat;
    const double dt = (beatPos - std::floor(beatPos)) * beat;  // time since the beat
    double x = 0.003 * noise(rng);
    // Kick: a sine falling from 150 Hz to 50 Hz, and a short click on top.
    const double kickPhase = kTwoPi * (50.0 * dt + 100.0 * 0.02 * (1.0 - std::exp(-dt / 0.02)));
    x += 0.5 * std::exp(-dt / 0.05) * std::sin(kickPhase);
    x += 0.25 * std::exp(-dt / 0.002) * noise(rng);
    // One chord per bar with its root an octave down, three partials a note.
    const auto bar = static_cast<std::size_t>(beatPos / 4.0);
    const auto& chord = song.bars[bar % song.bars.size()];
    const double sinceBar = t - static_cast<double>(bar) * 4.0 * beat;
    const double attack = std::min(1.0, sinceBar / 0.02);
    double tone = 0.0;
    for (int note : chord) {
      const double f = midiHz(note);
      tone += std::sin(kTwoPi * f * t) + 0.5 * std::sin(kTwoPi * 2 * f * t) +
              0.25 * std::sin(kTwoPi * 3 * f * t);
    }
    tone += 1.5 * std::sin(kTwoPi * midiHz(chord[0] - 12) * t);
    x += 0.04 * attack * tone;
    out[i] = static_cast<float>(x);
  }
  return out;
}

StereoMusic bandMusic(const BandSpec& spec) {
  constexpr double twoPi = 2 * std::numbers::pi;
  const int tonic = spec.tonic;
  const double bpm = spec.bpm;
  const int rate = spec.rate;

  // Chords as semitones above the tonic: i iv V i (harmonic minor) or I IV V I.
  const std::vector<std::vector<int>> chords =
      spec.minor ? std::vector<std::vector<int>>{{0, 3, 7}, {5, 8, 12}, {7, 11, 14}, {0, 3, 7}}
                 : std::vector<std::vector<int>>{{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}};
  const std::vector<int> roots = {0, 5, 7, 0};

  const auto frames = static_cast<std::size_t>(spec.seconds * rate);
  StereoMusic out;
  out.left.resize(frames);
  out.right.resize(frames);
  const double beat = 60.0 / bpm;
  const double bar = 4 * beat;
  // Chord tones sit between A3 and G#4 (chosen by pitch class), the bass an octave and a half
  // below.
  const int base = 57 + ((tonic - 9 + 12) % 12);  // tonic in 57 … 68
  Noise noise;
  double hatLow = 0;  // one-pole low-pass state; the hi-hat is the noise minus it

  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int barIndex = static_cast<int>(t / bar);
    const int chord = barIndex % 4;
    const double inBar = t - barIndex * bar;
    // A short fade at every chord change keeps the pad click-free; it never reaches zero.
    const double edge = std::fmin(inBar, bar - inBar);
    const double padEnv = 0.55 + 0.45 * std::fmin(1.0, edge / 0.02);

    double pad = 0;
    for (int step : chords[static_cast<std::size_t>(chord)]) {
      const double f = midiHz(base + step);
      pad += std::sin(twoPi * f * t) + 0.4 * std::sin(twoPi * 2 * f * t) +
             0.15 * std::sin(twoPi * 4 * f * t);
    }
    pad *= 0.07 * padEnv;
    const double fb = midiHz(base - 12 + roots[static_cast<std::size_t>(chord)]);
    const double bass =
        0.12 * padEnv * (std::sin(twoPi * fb * t) + 0.3 * std::sin(twoPi * 2 * fb * t));

    // Drums, from the position inside the current beat and eighth.
    const int beatIndex = static_cast<int>(t / beat);
    const double inBeat = t - beatIndex * beat;
    const double inEighth = std::fmod(t, beat / 2);
    // Kick: a falling sine (100 Hz down to 45 Hz) with a fast decay; the phase is the integral of
    // the sweep.
    const double kf0 = 100, kf1 = 45, kTau = 0.035;
    const double kPhase =
        twoPi * (kf1 * inBeat + (kf0 - kf1) * kTau * (1 - std::exp(-inBeat / kTau)));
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
    out.left[i] = static_cast<float>(gain * (mono + hat * 0.8 + snare));
    out.right[i] = static_cast<float>(gain * (mono + hat + snare * 0.8));
  }
  return out;
}

bool writeWav16(const std::string& path, const StereoMusic& music, int rate) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const auto frames = static_cast<std::uint32_t>(music.left.size());
  const std::uint32_t dataBytes = frames * 4;
  std::fwrite("RIFF", 1, 4, f);
  put32(f, 36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, 2);
  put32(f, static_cast<std::uint32_t>(rate));
  put32(f, static_cast<std::uint32_t>(rate) * 4);
  put16(f, 4);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, dataBytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (float s : {music.left[i], music.right[i]}) {
      const double c = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(s)));
      put16(f, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32767.0))));
    }
  }
  const bool written = std::ferror(f) == 0;
  return std::fclose(f) == 0 && written;
}

}  // namespace tavrin
