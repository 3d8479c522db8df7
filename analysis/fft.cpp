/*
 * Turns the newest n real samples into n/2 spectrum magnitudes. The constructor computes the
 * tables and picks the loops; run() then reads the tables and overwrites the shared working
 * arrays, so one Fft cannot serve two threads at once. Windowed samples land in bit-reversed
 * places, which lets the butterfly stages work in place and leave the bins in natural order.
 * Half-sizes double from 1 to n/2, each stage needing the finished results of the one before. At a
 * vector level the kernels do all this from the same tables.
 */
#include "analysis/fft.h"

#include <cmath>

#include "analysis/constants.h"
#include "analysis/kernels.h"

namespace tavrin {

namespace {

// One run of butterflies of a stage: the four halves never overlap, which lets the
// compiler vectorise the loop (element-wise, so the results are the same bits).
inline void butterflies(float* __restrict Ra, float* __restrict Ia, float* __restrict Rb,
                        float* __restrict Ib, const float* __restrict C, const float* __restrict D,
                        std::size_t half) {
  for (std::size_t j = 0; j < half; ++j) {
    const float c = C[j];
    const float d = D[j];
    const float tr = c * Rb[j] - d * Ib[j];
    const float ti = c * Ib[j] + d * Rb[j];
    // Both outputs need the old a value, so it is read before either half is written.
    const float ra = Ra[j];
    const float ia = Ia[j];
    Rb[j] = ra - tr;
    Ib[j] = ia - ti;
    Ra[j] = ra + tr;
    Ia[j] = ia + ti;
  }
}
}  // namespace

Fft::Fft(std::int64_t n, Simd simd) {
  Fft& f = *this;
  f.n = n;
  const bool vectorSize = n >= static_cast<std::int64_t>(kernels::minFftSize);
  // Settled once, so run() needs no processor check: AVX2 requested with n = 128 becomes Plain,
  // being under minFftSize.
  f.simd = simdRunnable(simd) && vectorSize ? simd : Simd::Plain;
  std::int64_t bits = 0;
  while ((std::int64_t{1} << bits) < n) ++bits;
  f.rev.resize(static_cast<std::size_t>(n));
  f.win.resize(static_cast<std::size_t>(n));
  f.re.assign(static_cast<std::size_t>(n), 0.0f);
  f.im.assign(static_cast<std::size_t>(n), 0.0f);
  f.mag.assign(static_cast<std::size_t>(n / 2), 0.0f);
  f.cs.resize(static_cast<std::size_t>(n / 2));
  f.sn.resize(static_cast<std::size_t>(n / 2));
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t r = 0;
    // With n = 8, bits is 3 and i = 3 (011) maps to 6 (110).
    for (std::int64_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    f.rev[i] = r;
    f.win[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n - 1)));
  }
  for (std::int64_t k = 0; k < n / 2; ++k) {
    const double a = kTwoPi * static_cast<double>(k) / static_cast<double>(n);
    f.cs[k] = static_cast<float>(std::cos(a));
    f.sn[k] = static_cast<float>(-std::sin(a));
  }
  // The stages hold 1 + 2 + 4 + … + n/2 = n − 1 twiddles.
  f.stageCs.resize(static_cast<std::size_t>(n > 1 ? n - 1 : 0));
  f.stageSn.resize(f.stageCs.size());
  for (std::int64_t half = 1; half < n; half *= 2) {
    // For n = 8 the steps are 4, 2, 1 and the stages start at offsets 0, 1, 3.
    const std::int64_t step = n / (2 * half);
    for (std::int64_t j = 0; j < half; ++j) {
      f.stageCs[half - 1 + j] = f.cs[j * step];
      f.stageSn[half - 1 + j] = f.sn[j * step];
    }
  }
}

std::span<const float> Fft::run(std::span<const float> x) {
  const std::size_t N = static_cast<std::size_t>(n);
  const float* src = x.data() + (x.size() - N);
#if TAVRIN_X86_KERNELS
  if (simd != Simd::Plain) {
    // Filled by position: several fields share a type, so a swapped pair would still compile.
    const kernels::FftView v{N,         rev.data(), win.data(), stageCs.data(), stageSn.data(),
                             re.data(), im.data(),  mag.data()};
    if (simd == Simd::Avx2)
      kernels::fftAvx2(v, src);
    else
      kernels::fftSse2(v, src);
    return {mag.data(), mag.size()};
  }
#endif
  float* R = re.data();
  float* I = im.data();
  for (std::size_t i = 0; i < N; ++i) {
    const float v = src[i] * win[i];
    R[rev[i]] = v;
    // Clears what the previous run left; rev is a permutation, so every slot gets written.
    I[rev[i]] = 0.0f;
  }
  // The first two stages have one and two butterflies per block: run them as
  // plain loops over the blocks rather than one short call per block.
  for (std::size_t half = 1; half <= 2 && 2 * half <= N; half *= 2) {
    const float* C = stageCs.data() + (half - 1);
    const float* D = stageSn.data() + (half - 1);
    for (std::size_t s = 0; s < N; s += 2 * half) {
      for (std::size_t j = 0; j < half; ++j) {
        const std::size_t a = s + j;
        const std::size_t b = a + half;
        const float c = C[j];
        const float d = D[j];
        const float tr = c * R[b] - d * I[b];
        const float ti = c * I[b] + d * R[b];
        // b goes first because it needs a's old value.
        R[b] = R[a] - tr;
        I[b] = I[a] - ti;
        R[a] = R[a] + tr;
        I[a] = I[a] + ti;
      }
    }
  }
  for (std::size_t size = 8; size <= N; size *= 2) {
    const std::size_t half = size / 2;
    // cs[j × step] and sn[j × step] of this stage, contiguous.
    const float* C = stageCs.data() + (half - 1);
    const float* D = stageSn.data() + (half - 1);
    for (std::size_t s = 0; s < N; s += size)
      butterflies(R + s, I + s, R + s + half, I + s + half, C, D, half);
  }
  // Real input makes the upper half mirror these bins, so it is dropped; nothing is scaled by n.
  for (std::size_t k = 0; k < N / 2; ++k) mag[k] = std::sqrt(R[k] * R[k] + I[k] * I[k]);
  return {mag.data(), mag.size()};
}

}  // namespace tavrin
