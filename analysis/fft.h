#pragma once
// Fixed-size single-precision spectrum: Hann window, in-place iterative radix-2
// transform, magnitudes of the first n/2 bins. Tables and working arrays are made
// once at construction; run() allocates nothing.
//
// Every vector level (simd.h) gives the same bits as the plain loop: the same
// operations on every element, only more elements per instruction and fewer
// passes over the arrays.
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/simd.h"

namespace tavrin {

struct Fft {
  Fft() = default;
  // n must be a power of two (the analyzer uses 2048 and 8192). A level this
  // processor cannot run, or a size too small for it, falls back to plain loops.
  explicit Fft(std::int64_t n, Simd simd = bestSimd());

  std::int64_t n = 0;
  std::vector<std::int64_t> rev;  // bit-reversal permutation
  std::vector<float> cs;          // cos(2πk/n), k < n/2
  std::vector<float> sn;          // −sin(2πk/n), k < n/2
  std::vector<float> win;         // symmetric Hann window
  std::vector<float> re;
  std::vector<float> im;
  std::vector<float> mag;  // output, n/2 magnitudes
  // The same twiddles laid out stage by stage (the stage with half-size h at
  // offset h − 1), so each butterfly loop reads them contiguously and vectorises.
  std::vector<float> stageCs;
  std::vector<float> stageSn;
  Simd simd = Simd::Plain;  // the loops run() uses

  // Magnitudes of the last n samples of x (x.size() >= n). The span points at
  // mag and stays valid until the next run of this transform.
  std::span<const float> run(std::span<const float> x);
};

}  // namespace tavrin
