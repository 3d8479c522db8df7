/*
 * Builds test music sample by sample and writes interleaved audio with libsndfile. synthMusic
 * gives the four parts one length and fills them in turn: chords by the bar, drums by the beat,
 * then the floor, and mixDown adds them up. One generator, seeded from the spec, feeds kick, hats
 * and floor, so the order of the draws is part of the result: moving a loop changes the noise for
 * a given seed.
 */
#include "tools/synth.h"

#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <random>

namespace tavrin {

namespace {

// MIDI note 69 is 440 Hz and 100 cents make a semitone: 57 with 0 cents gives 440 × 2^-1 = 220 Hz.
double noteHz(double midi, double cents) { return 440.0 * std::pow(2.0, (midi - 69.0 + cents / 100.0) / 12.0); }

// A note with a few decaying harmonics, so that the chroma sees real peaks.
void addNote(std::vector<float>& out, double rate, std::size_t from, std::size_t len, double hz, double amp) {
  // The weights sum to 1.95, so a note can peak at no more than 1.95 × amp.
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

  // At 128 bpm and 44100 Hz a beat is 20671.875 samples, and a bar is cut from 82687.5 to 82687.
  const double beat = 60.0 / spec.bpm * spec.rate;  // samples per beat
  const std::size_t bar = static_cast<std::size_t>(4 * beat);

  // Chords as semitones above the tonic: i/I, iv/IV, V, i/I.
  const std::vector<std::vector<int>> minorChords = {{0, 3, 7}, {5, 8, 12}, {7, 11, 14}, {0, 3, 7}};
  const std::vector<std::vector<int>> majorChords = {{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}};
  const auto& chords = spec.minor ? minorChords : majorChords;
  // The default tonic 9 gives note 57, so the bass an octave below is 45, or 110 Hz.
  const double root = 48 + static_cast<double>(spec.tonic);  // around C3 … B3
  for (std::size_t b = 0, from = 0; from < n; ++b, from += bar) {
    const auto& c = chords[b % chords.size()];
    for (int step : c) addNote(p.chords, spec.rate, from, bar, noteHz(root + step, spec.cents), 0.016);
    addNote(p.chords, spec.rate, from, bar, noteHz(root - 12 + c[0], spec.cents), 0.022);  // bass
  }

  std::mt19937 rng(spec.seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const std::size_t kickLen = static_cast<std::size_t>(0.18 * spec.rate);
  const std::size_t hatLen = static_cast<std::size_t>(0.04 * spec.rate);
  for (std::size_t k = 0;; ++k) {
    // Each beat is rounded from its exact place, not added to the last one, so rounding errors do
    // not pile up.
    const std::size_t at = static_cast<std::size_t>(std::llround(static_cast<double>(k) * beat));
    if (at >= n) break;
    // Kick: a sine falling from 150 to 50 Hz with a short noise click.
    double phase = 0;
    for (std::size_t i = 0; i < kickLen && at + i < n; ++i) {
      const double t = static_cast<double>(i) / spec.rate;
      const double hz = 50 + 100 * std::exp(-t / 0.03);
      // The phase is summed step by step because the pitch changes; sin(2π·hz·t) with a moving hz
      // would sweep wrongly.
      phase += 2 * std::numbers::pi * hz / spec.rate;
      double s = 0.13 * std::exp(-t / 0.06) * std::sin(phase);
      if (t < 0.004) s += 0.02 * noise(rng);
      p.kick[at + i] += static_cast<float>(s);
    }
    // Hi-hat half a beat later: bright noise with a fast decay.
    const std::size_t off = static_cast<std::size_t>(std::llround((static_cast<double>(k) + 0.5) * beat));
    float prev = 0;
    for (std::size_t i = 0; i < hatLen && off + i < n; ++i) {
      const float w = noise(rng);
      const double t = static_cast<double>(i) / spec.rate;
      // The difference of neighbouring noise values weakens the low frequencies; it spans ±2, so a
      // hat peaks at 0.1 at most.
      p.hats[off + i] += static_cast<float>(0.05 * std::exp(-t / 0.012)) * (w - prev);
      prev = w;
    }
  }
  for (std::size_t i = 0; i < n; ++i) p.floor[i] = 0.003f * noise(rng);
  return p;
}

std::vector<float> mixDown(const MusicParts& p) {
  std::vector<float> m(p.chords.size());
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = p.chords[i] + p.kick[i] + p.hats[i] + p.floor[i];
  return m;
}

std::string writeSoundFile(const std::string& path, int format, int rate, int channels,
                           std::span<const float> interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  if (sf == nullptr) return sf_strerror(nullptr);
  // Samples beyond full scale are clipped in integer formats instead of wrapping around.
  sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
  std::string err;
  if (sf_writef_float(sf, interleaved.data(), frames) != frames) err = sf_strerror(sf);
  // The file is closed even after a failed write, and the earlier error is the one kept.
  if (sf_close(sf) != 0 && err.empty()) err = "close failed";
  return err;
}

}  // namespace tavrin
