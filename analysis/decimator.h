#pragma once
// The engine's front stage for high-rate devices. The analysis is tuned for
// 44.1 and 48 kHz: at twice that the 8192-point chroma transform has bins wider
// than the semitones below about 200 Hz and the onset transform covers half the
// time. A stream above kEngineMaxRate is therefore low-passed and decimated to
// kEngineMaxRate or below (88.2 → 44.1, 96 → 48, 176.4 → 44.1, 192 → 48,
// 352.8 → 44.1, 384 → 48, 705.6 → 44.1, 768 → 48 kHz).
//
// The low-pass is linear-phase, designed once at creation (in double, each
// stage checked against its bounds on a fine grid): flat to 20 kHz (at an output
// rate below 44.1 kHz, to 2.05 kHz below its half) within ±0.0005 dB a stage,
// and at least 90 dB down for everything that would fold into that band. A tone
// that folds above it, between 20 kHz and half the output rate, may come
// through: the engine looks no higher than 11 kHz, so its stop bands start only
// where aliases would reach the audible band, and the filters stay short. It
// runs in stages:
//  - while the factor left is even, a half-band stage halves the rate (every other
//    coefficient is zero; at 768 kHz it must stop only 364–384 kHz, at 96 kHz
//    28–48 kHz), then
//  - a Kaiser-windowed sinc for an odd factor left (3 for 132.3–144 kHz),
//    stopping from the output rate minus 20 kHz.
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
inline constexpr double kEngineMaxRate = 48000.0;
// The lower of the two rate families' base rates.
inline constexpr double kFamilyBaseRate = 44100.0;

// The factor the front stage decimates `rate` by (1 for rates up to
// kEngineMaxRate): the smallest power of two that brings it to kFamilyBaseRate …
// kEngineMaxRate, if there is one, and otherwise the smallest whole factor that
// brings it to kEngineMaxRate or below.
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
  //   center · row[cRow][m + cOff]
  //     + Σ_p coef[p] · (row[aRow[p]][m + aOff[p]] + row[bRow[p]][m + bOff[p]])
  // (the pairs in passes of four, see decimator_impl.h), where row r holds the
  // inputs r, r + f, r + 2f, … counted from the start of the piece's first
  // output's window (a tap k of the filter is row k mod f, offset k div f).
  struct Stage {
    std::int64_t f = 1;
    std::size_t taps = 0;  // odd: a whole-sample delay, symmetric coefficients
    float center = 0.0f;
    std::size_t cRow = 0, cOff = 0;
    std::vector<float> coef;  // the pairs' shared coefficients, outermost first; zeros left out
    std::vector<std::size_t> aRow, aOff, bRow, bOff;
    std::size_t held = 0;  // inputs in the rows, from the start of the next output's window
    std::size_t rowLen = 0;
    std::vector<float> rows;  // f rows of rowLen: row r holds the window's inputs r, r + f, …
    std::vector<float*> dst;  // where the next input of each phase goes
    std::vector<const float*> a, b;  // per pair, the start of its two rows for this piece

    Stage(std::int64_t factor, const std::vector<double>& h, std::size_t maxInputs);
    std::size_t run(const float* x, std::size_t k, float* out, Simd simd);
  };

  std::int64_t factor_ = 1;
  Simd simd_ = Simd::Plain;
  std::vector<Stage> stages_;
  std::vector<std::vector<float>> mids_;  // each stage's output for one piece but the last
};

}  // namespace tavrin
