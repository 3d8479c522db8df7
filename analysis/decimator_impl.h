#pragma once
// The decimator's two loops, written once and compiled twice: by decimator.cpp
// for every x86-64 processor (and any other), and by decimator_avx2.cpp for AVX2.
// Both loops run across neighbouring outputs, one element at a time in the same
// order, so the compiler vectorises them without changing a single sum: every
// level gives the same bits. Included inside an anonymous namespace, so each file
// keeps its own copy compiled with its own instructions; only raw pointers here,
// no library function the linker could share between the two. The including
// file provides std::size_t (<cstddef>) before it opens the namespace.

// Row r of `rows` (each rowLen long) receives src[r], src[r + f], src[r + 2f], …
// for every index below len.
inline void splitPhases(const float* src, std::size_t f, std::size_t len, float* rows,
                        std::size_t rowLen) {
  if (f == 2) {
    float* __restrict r0 = rows;
    float* __restrict r1 = rows + rowLen;
    const std::size_t whole = len / 2;
    for (std::size_t i = 0; i < whole; ++i) {
      r0[i] = src[2 * i];
      r1[i] = src[2 * i + 1];
    }
    if (len % 2) r0[whole] = src[len - 1];
    return;
  }
  for (std::size_t r = 0; r < f && r < len; ++r) {
    float* __restrict row = rows + r * rowLen;
    const std::size_t n = (len - r + f - 1) / f;
    for (std::size_t i = 0; i < n; ++i) row[i] = src[r + i * f];
  }
}

// out[m] = center · c[m], then for p = 0, 1, …: out[m] += coef[p] · (a[p][m] + b[p][m]).
// Four pairs per pass over out, added one after the other as the plain order has it.
inline void sumPairs(const float* c, float center, const float* const* a, const float* const* b,
                     const float* coef, std::size_t pairs, float* out, std::size_t m) {
  float* __restrict o = out;
  for (std::size_t i = 0; i < m; ++i) o[i] = center * c[i];
  std::size_t p = 0;
  for (; p + 4 <= pairs; p += 4) {
    const float k0 = coef[p], k1 = coef[p + 1], k2 = coef[p + 2], k3 = coef[p + 3];
    const float* __restrict a0 = a[p];
    const float* __restrict b0 = b[p];
    const float* __restrict a1 = a[p + 1];
    const float* __restrict b1 = b[p + 1];
    const float* __restrict a2 = a[p + 2];
    const float* __restrict b2 = b[p + 2];
    const float* __restrict a3 = a[p + 3];
    const float* __restrict b3 = b[p + 3];
    for (std::size_t i = 0; i < m; ++i) {
      float s = o[i];
      s += k0 * (a0[i] + b0[i]);
      s += k1 * (a1[i] + b1[i]);
      s += k2 * (a2[i] + b2[i]);
      s += k3 * (a3[i] + b3[i]);
      o[i] = s;
    }
  }
  for (; p < pairs; ++p) {
    const float k0 = coef[p];
    const float* __restrict a0 = a[p];
    const float* __restrict b0 = b[p];
    for (std::size_t i = 0; i < m; ++i) o[i] += k0 * (a0[i] + b0[i]);
  }
}
