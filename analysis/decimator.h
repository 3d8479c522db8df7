#pragma once
// The engine's front stage for high-rate devices. The analysis is tuned for
// ordinary rates: above 96 kHz the 8192-point chroma transform has bins wider
// than the semitones of the lower octaves. A stream above kEngineMaxRate is
// therefore low-passed and decimated by the smallest whole factor that brings it
// to kEngineMaxRate or below (176.4 → 88.2, 192 → 96, 352.8 → 88.2, 384 → 96 kHz).
//
// The low-pass is linear-phase, designed once at creation: flat to 20 kHz (or
// 0.4 × the output rate, whichever is lower), at least 80 dB down from half the
// output rate, so nothing folds back into what the engine looks at. It runs in
// up to two stages:
//  - for factor 4, first a half-band stage that halves the rate (every other
//    coefficient is zero and the band it must stop starts far above the audio,
//    so it is short and cheap), then
//  - a Kaiser-windowed sinc for the remaining factor, the only stage that must
//    fall from 20 kHz to half the output rate.
// Each stage computes only the outputs it keeps (polyphase: the input is split
// into its factor's phases, and every output is a sum of tap pairs over them),
// adds symmetric tap pairs before multiplying, and runs its loops across
// neighbouring outputs, so they vectorise without reordering any sum: every
// vector level gives the same bits. Float arithmetic; no allocation after
// creation.
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/simd.h"

namespace tavrin {

// Fastest rate the engine is fed.
inline constexpr double kEngineMaxRate = 96000.0;

// The smallest whole factor that brings `rate` to kEngineMaxRate or below (1 for
// rates already there).
std::int64_t decimationFactor(double rate);

class Decimator {
 public:
  Decimator() = default;  // factor 1: passes nothing, holds nothing
  explicit Decimator(std::int64_t factor, double inRate, Simd simd = bestSimd());

  std::int64_t factor() const { return factor_; }
  // Stages, and the multiplications per input sample they cost together.
  std::size_t stages() const { return stages_.size(); }
  double multipliesPerInput() const;

  // Filters x and writes every factor-th output to out, which must hold at least
  // maxOutputs(x.size()). Returns how many were written. Output j is complete
  // once input j × factor + factor − 1 has arrived, counted from creation, so
  // after n inputs in total exactly n / factor outputs have come out whatever
  // the block lengths.
  std::size_t process(std::span<const float> x, std::span<float> out);
  std::size_t maxOutputs(std::size_t inputs) const {
    return inputs / static_cast<std::size_t>(factor_) + 1;
  }

  // Inputs the internal buffers take at once; process() works in pieces of it.
  static constexpr std::size_t kChunk = 4096;

 private:
  // One low-pass and decimation by `f`: output m of a piece is
  //   center · row[cRow][m + cOff] + Σ_p coef[p] · (row[aRow[p]][m + aOff[p]] + row[bRow[p]][m +
  //   bOff[p]])
  // summed in p order, where row r holds the piece's inputs r, r + f, r + 2f, …
  // (a tap k of the filter is row k mod f, offset k div f).
  struct Stage {
    std::int64_t f = 1;
    std::size_t taps = 0;  // odd: a whole-sample delay, symmetric coefficients
    float center = 0.0f;
    std::size_t cRow = 0, cOff = 0;
    std::vector<float> coef;  // the pairs' shared coefficients, outermost first; zeros left out
    std::vector<std::size_t> aRow, aOff, bRow, bOff;
    std::vector<float> buf;  // the last taps − 1 inputs, then the piece being filtered
    std::size_t len = 0;     // valid samples in buf
    std::size_t next = 0;    // index in buf of the input that completes the next output
    std::size_t rowLen = 0;
    std::vector<float> rows;         // f rows of rowLen
    std::vector<const float*> a, b;  // per pair, the start of its two rows for this piece

    Stage(std::int64_t factor, const std::vector<double>& h, std::size_t maxInputs);
    std::size_t run(const float* x, std::size_t k, float* out, Simd simd);
  };

  std::int64_t factor_ = 1;
  Simd simd_ = Simd::Plain;
  std::vector<Stage> stages_;
  std::vector<float> mid_;  // the first stage's output for one piece, when there are two
};

}  // namespace tavrin
