#pragma once
// The analysis engine: one Analyzer per capture stream, fed mono f32 samples at the
// device rate. It keeps the newest 8192 samples, cuts the stream into hops of 512
// and, on a fixed hop schedule, runs the onset step (every hop), the chroma step
// (every 8th hop) and tempo then key estimation (every int(fps × 0.5) hops).
//
// A plain record: every field is reachable so the owner reads results directly and
// tests can pin internal state. Capitalised fields are the public results.
// One thread only (the capture thread); no locks. Nothing on the per-hop path
// allocates: buffers are sized by NewAnalyzer and zeroed in place by Reset.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/fft.h"

namespace tavrin {

struct KeyResult {
  std::int64_t Tonic = 0;  // pitch class 0 = C … 11 = B
  bool Minor = false;
  std::int64_t AltTonic = 0;
  bool AltMinor = false;
  double Conf = 0;
  friend bool operator==(const KeyResult&, const KeyResult&) = default;
};

struct BPMResult {
  double Value = 0;  // beats per minute, whole or one decimal
  bool Stable = false;
  double Conf = 0;
  friend bool operator==(const BPMResult&, const BPMResult&) = default;
};

// One remembered tempo candidate.
struct tempoEst {
  double bpm = 0;  // as estimated, unrounded
  double w = 0;    // vote weight, 0.02 + conf²
};

// One key candidate of estimateKey.
struct score {
  std::int64_t t = 0;
  bool minor = false;
  double r = 0;
};

// The newest 8192 samples, oldest first, as one plain array in time order (both
// transforms read their last n samples straight from it). It lives in a larger
// buffer and slides forward as samples arrive; only when the buffer's end is
// reached are the 8192 samples moved back to its start, about once every 48 hops
// instead of once per packet.
class History {
 public:
  static constexpr std::size_t kSize = 8192;
  using value_type = float;
  using iterator = float*;
  using const_iterator = const float*;

  History() : buf_(kSize * 4, 0.0f) {}

  // Drops the oldest x.size() samples (at most kSize) and appends x.
  void push(std::span<const float> x);
  void clear();

  std::size_t size() const { return kSize; }
  float* data() { return buf_.data() + start_; }
  const float* data() const { return buf_.data() + start_; }
  float* begin() { return data(); }
  float* end() { return data() + kSize; }
  const float* begin() const { return data(); }
  const float* end() const { return data() + kSize; }
  float& operator[](std::size_t i) { return data()[i]; }
  float operator[](std::size_t i) const { return data()[i]; }
  operator std::span<const float>() const { return {data(), kSize}; }
  friend bool operator==(const History& a, const History& b) {
    return std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::vector<float> buf_;
  std::size_t start_ = 0;
};

// Rates the engine is built for: every real playback device lies in this range.
inline constexpr double kMinRate = 8000.0;
inline constexpr double kMaxRate = 384000.0;

struct Analyzer {
  // --- fixed at creation ---
  double sr = 0;   // sample rate, Hz
  double fps = 0;  // hops per second, sr / 512
  fft fOn;         // 2048-point transform, onset path
  fft fCh;         // 8192-point transform, chroma path
  std::vector<std::pair<std::int64_t, std::int64_t>> bands;  // [lo, hi) bins of fOn

  // --- onset envelope and schedule ---
  std::vector<float> env;  // ring, int(12 × fps) entries
  std::int64_t envPos = 0;
  std::int64_t envCount = 0;
  std::vector<float> prevLog;  // one per band
  History hist;                // 8192 newest samples, oldest first
  std::int64_t sinceHop = 0;
  std::int64_t chromaTick = 0;
  std::int64_t frameTick = 0;
  std::int64_t silentHops = 0;

  // --- tempo voting ---
  std::vector<double> tempoVotes;     // 402 bins, one per whole BPM
  std::vector<tempoEst> tempoRecent;  // newest last, at most 60
  std::int64_t tempoWinner = 0;

  // --- public results ---
  std::array<double, 12> Chroma{};
  float RMS = 0;
  std::optional<KeyResult> Key;
  std::optional<BPMResult> BPM;
  double SilentSeconds = 0;
  std::int64_t Generation = 0;

  // --- tuning ---
  double tuneRe = 0;
  double tuneIm = 0;
  double tuneN = 0;
  bool HasTuning = false;
  double TuningCents = 0;
  double TuningConf = 0;

  // --- scratch of estimateTempo, sized once so the estimate allocates nothing ---
  std::vector<double> tx;       // linearised envelope
  std::vector<double> tcum;     // prefix sums, n + 1
  std::vector<double> ty;       // detrended, rectified envelope
  std::vector<double> lagVal;   // lag cache: value per lag …
  std::vector<std::uint8_t> lagHave;  // … and whether it was computed in this call

  void Reset();
  void Feed(std::span<const float> x);
  // Counts `hops` more hops of silence without feeding them (a computer waking
  // from sleep). Only after a silence longer than the history (8192 samples) and
  // the half second between key estimates: then it is exactly as if they had
  // been fed as zeros.
  void SkipSilence(std::int64_t hops);

  // Steps run by the hop schedule; each works on the record.
  void onsetFrame();
  void chromaFrame();
  void estimateTempo();
  void estimateKey();
  void voteTempo(double bpm, double conf);
  // Whether the last 8 candidates agree within 1 BPM of their mean; h receives it.
  bool recentAgree(double& h) const;
};

// A new analyzer for samples at `rate` Hz (kMinRate … kMaxRate).
Analyzer NewAnalyzer(double rate);

// Pearson correlation of two 12-vectors; a constant vector gives 0.
double pearson(std::array<double, 12> a, std::array<double, 12> b);

inline constexpr std::array<double, 12> majorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                        2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr std::array<double, 12> minorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                        2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

}  // namespace tavrin
