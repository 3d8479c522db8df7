#pragma once
// Tempo estimation from the onset envelope: one tempo candidate and its
// confidence (the steps are set out at the top of tempo.cpp). The analyzer
// calls it about twice a second on its envelope ring, laid out oldest first, and
// hands the candidate to its vote.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/simd.h"

namespace tavrin {

struct TempoCandidate {
  double bpm = 0;   // unrounded, strictly between 58 and 202
  double conf = 0;  // 0 … 1
  friend bool operator==(const TempoCandidate&, const TempoCandidate&) = default;
};

// The working arrays of one estimate. After a call they hold that call's
// detrended envelope and its lag cache (the first n entries).
struct TempoScratch {
  TempoScratch() = default;
  explicit TempoScratch(std::size_t maxLen) { reserve(maxLen); }
  // Sizes the arrays for envelopes of up to maxLen values; never shrinks them.
  void reserve(std::size_t maxLen);

  std::vector<double> cum;            // prefix sums of the envelope, n + 1
  std::vector<double> y;              // detrended, rectified envelope
  std::vector<double> lagVal;         // lag cache: r per lag …
  std::vector<std::uint8_t> lagHave;  // … and whether this call computed it
  std::vector<double> beat;           // beat-evidence sums
};

// The tempo candidate of an onset envelope (one value per non-silent hop, oldest
// first, at `fps` hops per second), or nothing when the envelope is too short
// (under kTempoMinSeconds), never rises above its local mean, or shows no beat.
// Allocates nothing once `scratch` has room for the envelope. Every vector
// level gives the same bits.
std::optional<TempoCandidate> tempoFromEnvelope(std::span<const double> envelope, double fps,
                                                TempoScratch& scratch, Simd simd = bestSimd());

// The newest `count` values of a ring whose next write goes to `pos`, oldest
// first, widened to f64 into out[0 … count): the envelope ring as
// tempoFromEnvelope takes it.
void ringOldestFirst(std::span<const float> ring, std::int64_t pos, std::int64_t count,
                     std::span<double> out);

}  // namespace tavrin
