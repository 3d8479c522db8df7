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
// log2(W) stages happen in registers (one pass), then up to three stages per pass,
// block by block while a block is in cache, and the magnitudes come straight out
// of the last pass.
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
TAVRIN_INLINE void inGroupStages(const FftView& f, typename F::T* re, typename F::T* im) {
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
void firstStages(const FftView& f, const float* src) {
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

// The passes below take the elements [begin, end) of the working arrays, a whole
// number of their blocks. With `last`, the pass is the transform's final one
// (its blocks are the whole array) and also writes the magnitudes of the first
// half of the spectrum from the registers.

// One stage of half-size h (h ≥ W).
template <class F, bool last>
void stage(const FftView& f, std::size_t h, std::size_t begin, std::size_t end) {
  using T = typename F::T;
  const float* C = f.stageCs + (h - 1);
  const float* D = f.stageSn + (h - 1);
  for (std::size_t s = begin; s < end; s += 2 * h) {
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
      if constexpr (last) F::store(f.mag + j, magnitude<F>(ra, ia));
    }
  }
}

// The stages of half-size h and 2h (h ≥ W) in one pass: in each block of 4h, the
// quarters q0 … q3 go through (q0,q1) and (q2,q3) of the first stage, then (q0,q2)
// and (q1,q3) of the second.
template <class F, bool last>
void stagePair(const FftView& f, std::size_t h, std::size_t begin, std::size_t end) {
  using T = typename F::T;
  const float* C1 = f.stageCs + (h - 1);
  const float* D1 = f.stageSn + (h - 1);
  const float* C2 = f.stageCs + (2 * h - 1);
  const float* D2 = f.stageSn + (2 * h - 1);
  for (std::size_t s = begin; s < end; s += 4 * h) {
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

// The stages of half-size h, 2h and 4h (h ≥ W) in one pass over blocks of 8h,
// eighths e0 … e7: pairs (e0,e1) (e2,e3) (e4,e5) (e6,e7), then (e0,e2) (e1,e3)
// (e4,e6) (e5,e7), then (e0,e4) … (e3,e7).
template <class F, bool last>
void stageTriple(const FftView& f, std::size_t h, std::size_t begin, std::size_t end) {
  using T = typename F::T;
  const float* C1 = f.stageCs + (h - 1);
  const float* D1 = f.stageSn + (h - 1);
  const float* C2 = f.stageCs + (2 * h - 1);
  const float* D2 = f.stageSn + (2 * h - 1);
  const float* C4 = f.stageCs + (4 * h - 1);
  const float* D4 = f.stageSn + (4 * h - 1);
  for (std::size_t s = begin; s < end; s += 8 * h) {
    float* R = f.re + s;
    float* I = f.im + s;
    for (std::size_t j = 0; j < h; j += F::W) {
      T r[8], i[8];
      TAVRIN_UNROLL
      for (std::size_t e = 0; e < 8; ++e) {
        r[e] = F::load(R + j + e * h);
        i[e] = F::load(I + j + e * h);
      }
      {
        const T c = F::load(C1 + j), d = F::load(D1 + j);
        TAVRIN_UNROLL
        for (std::size_t e = 0; e < 8; e += 2) butterfly<F>(r[e], i[e], r[e + 1], i[e + 1], c, d);
      }
      TAVRIN_UNROLL
      for (std::size_t q = 0; q < 2; ++q) {
        const T c = F::load(C2 + j + q * h), d = F::load(D2 + j + q * h);
        butterfly<F>(r[q], i[q], r[q + 2], i[q + 2], c, d);
        butterfly<F>(r[q + 4], i[q + 4], r[q + 6], i[q + 6], c, d);
      }
      TAVRIN_UNROLL
      for (std::size_t q = 0; q < 4; ++q)
        butterfly<F>(r[q], i[q], r[q + 4], i[q + 4], F::load(C4 + j + q * h),
                     F::load(D4 + j + q * h));
      TAVRIN_UNROLL
      for (std::size_t e = 0; e < 8; ++e) {
        F::store(R + j + e * h, r[e]);
        F::store(I + j + e * h, i[e]);
      }
      if constexpr (last) {
        TAVRIN_UNROLL
        for (std::size_t e = 0; e < 4; ++e) F::store(f.mag + j + e * h, magnitude<F>(r[e], i[e]));
      }
    }
  }
}

// The stages of half-size h up to (not including) hEnd over [begin, end), three
// at a time where possible (two when two or four are left, one when one is).
template <class F, bool withMag>
void stages(const FftView& f, std::size_t h, std::size_t hEnd, std::size_t begin, std::size_t end) {
  for (std::size_t left = log2Of(hEnd) - log2Of(h); left > 0;) {
    const std::size_t take = left == 1 ? 1 : (left == 2 || left == 4) ? 2 : 3;
    const bool last = withMag && take == left;
    if (take == 1)
      last ? stage<F, true>(f, h, begin, end) : stage<F, false>(f, h, begin, end);
    else if (take == 2)
      last ? stagePair<F, true>(f, h, begin, end) : stagePair<F, false>(f, h, begin, end);
    else
      last ? stageTriple<F, true>(f, h, begin, end) : stageTriple<F, false>(f, h, begin, end);
    h <<= take;
    left -= take;
  }
}

// Elements of the working arrays that stay in the first-level cache together
// (re and im of 2048 points: 16 KB).
inline constexpr std::size_t kCacheBlock = 2048;

template <class F>
void transform(const FftView& f, const float* src) {
  firstStages<F>(f, src);
  if (f.n <= kCacheBlock) {
    stages<F, true>(f, F::W, f.n, 0, f.n);
    return;
  }
  // The stages within blocks of kCacheBlock, one block at a time while it is in
  // cache; then the rest over the whole array.
  for (std::size_t b = 0; b < f.n; b += kCacheBlock)
    stages<F, false>(f, F::W, kCacheBlock, b, b + kCacheBlock);
  stages<F, true>(f, kCacheBlock, f.n, 0, f.n);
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
