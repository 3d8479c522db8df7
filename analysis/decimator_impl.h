#pragma once
// The decimator's two loops, written once and compiled twice: by decimator.cpp
// for every x86-64 processor (and any other), and by decimator_avx2.cpp for AVX2.
// Both loops run across neighbouring outputs, one element at a time in the same
// order, so the compiler vectorises them without changing a single sum: every
// level gives the same bits. Included inside an anonymous namespace, so each file
// keeps its own copy compiled with its own instructions; only raw pointers here,
// no library function the linker could share between the two. The including
// file provides std::size_t (<cstddef>) before it opens the namespace.

// dst[r] receives src[r], src[r + f], src[r + 2f], … for every index below len.
inline void splitPhases(const float* src, std::size_t f, std::size_t len, float* const* dst) {
  if (f == 2) {
    float* __restrict r0 = dst[0];
    float* __restrict r1 = dst[1];
    const std::size_t whole = len / 2;
    for (std::size_t i = 0; i < whole; ++i) {
      r0[i] = src[2 * i];
      r1[i] = src[2 * i + 1];
    }
    if (len % 2) r0[whole] = src[len - 1];
    return;
  }
  for (std::size_t r = 0; r < f && r < len; ++r) {
    float* __restrict row = dst[r];
    const std::size_t n = (len - r + f - 1) / f;
    for (std::size_t i = 0; i < n; ++i) row[i] = src[r + i * f];
  }
}

// One pass over out across up to four pairs: s = out[i] (or centre · c[i] on
// the first pass), then s += coef[j] · (a[j][i] + b[j][i]) for j = 0, 1, … in turn.
template <int N, bool First>
inline void pairPass(const float* c, float center, const float* const* a, const float* const* b,
                     const float* coef, float* out, std::size_t m) {
  float* __restrict o = out;
  const float* __restrict cc = c;
  const float k0 = coef[0];
  const float k1 = N > 1 ? coef[1] : 0.0f;
  const float k2 = N > 2 ? coef[2] : 0.0f;
  const float k3 = N > 3 ? coef[3] : 0.0f;
  const float* __restrict a0 = a[0];
  const float* __restrict b0 = b[0];
  const float* __restrict a1 = N > 1 ? a[1] : a[0];
  const float* __restrict b1 = N > 1 ? b[1] : b[0];
  const float* __restrict a2 = N > 2 ? a[2] : a[0];
  const float* __restrict b2 = N > 2 ? b[2] : b[0];
  const float* __restrict a3 = N > 3 ? a[3] : a[0];
  const float* __restrict b3 = N > 3 ? b[3] : b[0];
  for (std::size_t i = 0; i < m; ++i) {
    float s;
    if constexpr (First) {
      s = center * cc[i];
    } else {
      s = o[i];
    }
    s += k0 * (a0[i] + b0[i]);
    if constexpr (N > 1) s += k1 * (a1[i] + b1[i]);
    if constexpr (N > 2) s += k2 * (a2[i] + b2[i]);
    if constexpr (N > 3) s += k3 * (a3[i] + b3[i]);
    o[i] = s;
  }
}

template <bool First>
inline void pairPassOf(std::size_t n, const float* c, float center, const float* const* a,
                       const float* const* b, const float* coef, float* out, std::size_t m) {
  switch (n) {
    case 1:
      pairPass<1, First>(c, center, a, b, coef, out, m);
      break;
    case 2:
      pairPass<2, First>(c, center, a, b, coef, out, m);
      break;
    case 3:
      pairPass<3, First>(c, center, a, b, coef, out, m);
      break;
    default:
      pairPass<4, First>(c, center, a, b, coef, out, m);
      break;
  }
}

// out[m] = center · c[m] + Σ_p coef[p] · (a[p][m] + b[p][m]), summed in p order.
// The pairs go in passes over out of four (the last pass takes what is left),
// the centre folded into the first, so out is read and written as few times as
// the registers allow.
inline void sumPairs(const float* c, float center, const float* const* a, const float* const* b,
                     const float* coef, std::size_t pairs, float* out, std::size_t m) {
  if (pairs == 0) {
    for (std::size_t i = 0; i < m; ++i) out[i] = center * c[i];
    return;
  }
  std::size_t p = pairs < 4 ? pairs : 4;
  pairPassOf<true>(p, c, center, a, b, coef, out, m);
  while (p < pairs) {
    const std::size_t n = pairs - p < 4 ? pairs - p : 4;
    pairPassOf<false>(n, c, center, a + p, b + p, coef + p, out, m);
    p += n;
  }
}
