#pragma once
// The vector kernels, written once over a vector type F (floats) or D (doubles) with
// W lanes. Included only by kernels_sse2.cpp and kernels_avx2.cpp, each with its own
// vector types in an anonymous namespace, so every instantiation is private to its
// file and compiled with that file's instructions. Only raw pointers and the vector
// types are used here: no library function is compiled for the wider target, which
// the linker could otherwise pick for code that runs everywhere.
//
// The transform, stage by stage, is the plain radix-2 one (fft.cpp): every element
// goes through the same butterflies with the same twiddles, each butterfly being
//   tr = c·re[b] − d·im[b];  ti = c·im[b] + d·re[b];
//   re[b] = re[a] − tr;  im[b] = im[a] − ti;  re[a] = re[a] + tr;  im[a] = im[a] + ti.
// What changes is the traffic: the window, the bit-reversed load and the first
// log2(W) stages happen in registers (one pass), then two stages per pass over the
// arrays, and the magnitudes come straight out of the last pass.
#include <cstddef>
#include <cstdint>

#include "analysis/kernels.h"

#if defined(__GNUC__)
#define TAVRIN_UNROLL _Pragma("GCC unroll 16")
#define TAVRIN_INLINE inline __attribute__((always_inline))
#else
#define TAVRIN_UNROLL
#define TAVRIN_INLINE __forceinline
#endif

namespace tavrin::kernels::impl {

constexpr std::size_t log2Of(std::size_t v) {
  std::size_t b = 0;
  while ((std::size_t{1} << b) < v) ++b;
  return b;
}

// r with its `bits` low bits in reverse order.
constexpr std::size_t reverseBits(std::size_t r, std::size_t bits) {
  std::size_t out = 0;
  for (std::size_t b = 0; b < bits; ++b) out |= ((r >> b) & 1) << (bits - 1 - b);
  return out;
}

template <class F>
TAVRIN_INLINE void butterfly(typename F::T& ra, typename F::T& ia, typename F::T& rb,
                             typename F::T& ib, typename F::T c, typename F::T d) {
  const typename F::T tr = F::sub(F::mul(c, rb), F::mul(d, ib));
  const typename F::T ti = F::add(F::mul(c, ib), F::mul(d, rb));
  rb = F::sub(ra, tr);
  ib = F::sub(ia, ti);
  ra = F::add(ra, tr);
  ia = F::add(ia, ti);
}

template <class F>
TAVRIN_INLINE typename F::T magnitude(typename F::T r, typename F::T i) {
  return F::sqrt(F::add(F::mul(r, r), F::mul(i, i)));
}

// The stages of half-size h, 2h … W/2 on W rows, row r holding element r of each
// of W groups: a butterfly of elements a and b is one between rows a and b.
template <class F, std::size_t h>
TAVRIN_INLINE void inGroupStages(const fftView& f, typename F::T* re, typename F::T* im) {
  if constexpr (h < F::W) {
    TAVRIN_UNROLL
    for (std::size_t s = 0; s < F::W; s += 2 * h) {
      TAVRIN_UNROLL
      for (std::size_t j = 0; j < h; ++j)
        butterfly<F>(re[s + j], im[s + j], re[s + j + h], im[s + j + h],
                     F::set1(f.stageCs[h - 1 + j]), F::set1(f.stageSn[h - 1 + j]));
    }
    inGroupStages<F, 2 * h>(f, re, im);
  }
}

// Window, bit-reversed load and the stages of half-size 1 … W/2, W groups of W
// elements at a time. Input rows a quarter, an eighth … of the transform apart are
// read contiguously: with n = W·rows, lane l of row r is sample revW(r)·rows + m + l,
// whose bit-reversed place is rev[m + l] + r. So row r holds element r of W groups,
// the in-group stages are butterflies between whole rows, and a transpose turns
// the rows into the W groups, each stored at rev[m + l].
template <class F>
void firstStages(const fftView& f, const float* src) {
  using T = typename F::T;
  constexpr std::size_t W = F::W;
  constexpr std::size_t w = log2Of(W);
  const std::size_t rows = f.n / W;
  for (std::size_t m = 0; m < rows; m += W) {
    T re[W];
    T im[W];
    TAVRIN_UNROLL
    for (std::size_t r = 0; r < W; ++r) {
      const std::size_t at = reverseBits(r, w) * rows + m;
      re[r] = F::mul(F::load(src + at), F::load(f.win + at));
      im[r] = F::zero();
    }
    inGroupStages<F, 1>(f, re, im);
    F::transpose(re);
    F::transpose(im);
    TAVRIN_UNROLL
    for (std::size_t l = 0; l < W; ++l) {
      const auto at = static_cast<std::size_t>(f.rev[m + l]);
      F::store(f.re + at, re[l]);
      F::store(f.im + at, im[l]);
    }
  }
}

// One stage of half-size h (h ≥ W).
template <class F>
void stage(const fftView& f, std::size_t h) {
  using T = typename F::T;
  const float* C = f.stageCs + (h - 1);
  const float* D = f.stageSn + (h - 1);
  for (std::size_t s = 0; s < f.n; s += 2 * h) {
    float* R = f.re + s;
    float* I = f.im + s;
    for (std::size_t j = 0; j < h; j += F::W) {
      T ra = F::load(R + j), ia = F::load(I + j);
      T rb = F::load(R + j + h), ib = F::load(I + j + h);
      butterfly<F>(ra, ia, rb, ib, F::load(C + j), F::load(D + j));
      F::store(R + j, ra);
      F::store(I + j, ia);
      F::store(R + j + h, rb);
      F::store(I + j + h, ib);
    }
  }
}

// The stages of half-size h and 2h (h ≥ W) in one pass: in each block of 4h, the
// quarters q0 … q3 go through (q0,q1) and (q2,q3) of the first stage, then (q0,q2)
// and (q1,q3) of the second. With `last`, this pass is the final one (4h = n) and
// also writes the magnitudes of q0 and q1, the first half of the spectrum.
template <class F, bool last>
void stagePair(const fftView& f, std::size_t h) {
  using T = typename F::T;
  const float* C1 = f.stageCs + (h - 1);
  const float* D1 = f.stageSn + (h - 1);
  const float* C2 = f.stageCs + (2 * h - 1);
  const float* D2 = f.stageSn + (2 * h - 1);
  for (std::size_t s = 0; s < f.n; s += 4 * h) {
    float* R = f.re + s;
    float* I = f.im + s;
    for (std::size_t j = 0; j < h; j += F::W) {
      T r0 = F::load(R + j), i0 = F::load(I + j);
      T r1 = F::load(R + j + h), i1 = F::load(I + j + h);
      T r2 = F::load(R + j + 2 * h), i2 = F::load(I + j + 2 * h);
      T r3 = F::load(R + j + 3 * h), i3 = F::load(I + j + 3 * h);
      const T c1 = F::load(C1 + j), d1 = F::load(D1 + j);
      butterfly<F>(r0, i0, r1, i1, c1, d1);
      butterfly<F>(r2, i2, r3, i3, c1, d1);
      butterfly<F>(r0, i0, r2, i2, F::load(C2 + j), F::load(D2 + j));
      butterfly<F>(r1, i1, r3, i3, F::load(C2 + h + j), F::load(D2 + h + j));
      F::store(R + j, r0);
      F::store(I + j, i0);
      F::store(R + j + h, r1);
      F::store(I + j + h, i1);
      F::store(R + j + 2 * h, r2);
      F::store(I + j + 2 * h, i2);
      F::store(R + j + 3 * h, r3);
      F::store(I + j + 3 * h, i3);
      if constexpr (last) {
        F::store(f.mag + j, magnitude<F>(r0, i0));
        F::store(f.mag + j + h, magnitude<F>(r1, i1));
      }
    }
  }
}

template <class F>
void transform(const fftView& f, const float* src) {
  constexpr std::size_t W = F::W;
  firstStages<F>(f, src);
  std::size_t h = W;
  // An odd number of stages left: one alone first, so the last pass is a pair.
  if ((log2Of(f.n) - log2Of(W)) % 2 == 1) {
    stage<F>(f, h);
    h *= 2;
  }
  for (; 4 * h < f.n; h *= 4) stagePair<F, false>(f, h);
  stagePair<F, true>(f, h);
}

// Autocorrelation sums of the lags k0 … k0 + 4W − 1, four vectors of W lags side
// by side: lag k's vector lane adds y[i + k]·y[i] for i = 0, 1, 2 … exactly as one
// running sum per lag would. The terms that only some lags of the block have (near
// the end of y) are added one lag at a time, continuing each sum in order.
template <class D>
void lagSums(const double* y, std::int64_t n, std::int64_t k0, double* sums) {
  using T = typename D::T;
  constexpr auto W = static_cast<std::int64_t>(D::W);
  constexpr std::int64_t B = 4 * W;
  const std::int64_t common = n - k0 - (B - 1);  // terms every lag of the block has
  std::int64_t from = 0;
  if (common > 0) {
    T s0 = D::zero(), s1 = D::zero(), s2 = D::zero(), s3 = D::zero();
    const double* a = y + k0;
    for (std::int64_t i = 0; i < common; ++i) {
      const T yi = D::set1(y[i]);
      s0 = D::add(s0, D::mul(D::load(a + i), yi));
      s1 = D::add(s1, D::mul(D::load(a + i + W), yi));
      s2 = D::add(s2, D::mul(D::load(a + i + 2 * W), yi));
      s3 = D::add(s3, D::mul(D::load(a + i + 3 * W), yi));
    }
    D::store(sums, s0);
    D::store(sums + W, s1);
    D::store(sums + 2 * W, s2);
    D::store(sums + 3 * W, s3);
    from = common;
  } else {
    for (std::int64_t l = 0; l < B; ++l) sums[l] = 0.0;
  }
  for (std::int64_t l = 0; l < B; ++l) {
    const std::int64_t k = k0 + l;
    double s = sums[l];
    for (std::int64_t i = from; i + k < n; ++i) s += y[i + k] * y[i];
    sums[l] = s;
  }
}

}  // namespace tavrin::kernels::impl
