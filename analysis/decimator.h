#pragma once
// The engine's front stage for high-rate devices. The analysis is tuned for
// ordinary rates: above 96 kHz the 8192-point chroma transform has bins wider
// than the semitones of the lower octaves. A stream above kEngineMaxRate is
// therefore low-passed and decimated by the smallest whole factor that brings it
// to kEngineMaxRate or below (176.4 → 88.2, 192 → 96, 352.8 → 88.2, 384 → 96 kHz).
//
// The filter is a linear-phase FIR (a Kaiser-windowed sinc) designed once at
// creation: flat to 20 kHz (or 0.4 × the output rate, whichever is lower), at
// least 80 dB down from half the output rate, so nothing folds back into what
// the engine looks at. Float arithmetic; only the kept outputs are computed; no
// allocation after creation.
#include <cstdint>
#include <span>
#include <vector>

namespace tavrin {

// Fastest rate the engine is fed.
inline constexpr double kEngineMaxRate = 96000.0;

// The smallest whole factor that brings `rate` to kEngineMaxRate or below (1 for
// rates already there).
std::int64_t decimationFactor(double rate);

class Decimator {
 public:
  Decimator() = default;  // factor 1: passes nothing, holds nothing
  explicit Decimator(std::int64_t factor, double inRate);

  std::int64_t factor() const { return factor_; }
  std::size_t taps() const { return h_.size(); }
  // The filter's coefficients, oldest sample first (padded with leading zeros to
  // a multiple of 8).
  std::span<const float> coefficients() const { return h_; }

  // Filters x and writes every factor-th output to out, which must hold at least
  // maxOutputs(x.size()). Returns how many were written. Output j is complete
  // once input j × factor + factor − 1 has arrived, counted from creation, so
  // after n inputs in total exactly n / factor outputs have come out whatever
  // the block lengths.
  std::size_t process(std::span<const float> x, std::span<float> out);
  std::size_t maxOutputs(std::size_t inputs) const {
    return inputs / static_cast<std::size_t>(factor_) + 1;
  }

  // Inputs the internal buffer takes at once; process() works in pieces of it.
  static constexpr std::size_t kChunk = 4096;

 private:
  std::int64_t factor_ = 1;
  std::vector<float> h_;    // coefficients, a multiple of 8 long
  std::vector<float> buf_;  // the last taps − 1 inputs, then the piece being filtered
  std::size_t len_ = 0;     // valid samples in buf_
  std::size_t next_ = 0;    // index in buf_ of the input that completes the next output
};

}  // namespace tavrin
