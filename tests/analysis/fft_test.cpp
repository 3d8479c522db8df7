#include "analysis/fft.h"
#include "analysis/constants.h"
#include "analysis/support/reference_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace tavrin {
namespace {

TEST(Fft, TablesHaveTheirDefiningValues) {
  const Fft f = Fft(2048);
  EXPECT_EQ(f.rev[1], 1024);
  EXPECT_EQ(f.rev[3], 1536);
  EXPECT_EQ(f.rev[2047], 2047);
  EXPECT_EQ(f.win[0], 0.0f);
  EXPECT_EQ(f.win[2047], 0.0f);
  EXPECT_NEAR(f.win[1023], 1.0f, 1e-6);
  EXPECT_EQ(f.cs[0], 1.0f);
  EXPECT_EQ(f.sn[0], -0.0f);
  EXPECT_NEAR(f.sn[512], -1.0f, 1e-7);  // −sin(π/2)
}

TEST(Fft, ZerosAndConstants) {
  Fft f = Fft(2048);
  std::vector<float> hist(8192, 0.0f);
  for (float m : f.run(hist)) EXPECT_EQ(m, 0.0f);

  // A constant 1.0 gives the window's sum, (n − 1)/2, in bin 0.
  std::fill(hist.end() - 2048, hist.end(), 1.0f);
  auto mag = f.run(hist);
  EXPECT_NEAR(mag[0], 1023.5f, 1023.5f * 1e-5f);
  EXPECT_LT(mag[5], 0.1f);  // the symmetric window leaks a little
}

TEST(Fft, ReadsOnlyTheLastNSamplesAndIsRepeatable) {
  Fft f = Fft(2048);
  std::vector<float> hist(8192);
  for (std::size_t i = 0; i < hist.size(); ++i) hist[i] = std::sin(0.05f * static_cast<float>(i));
  const std::vector<float> first(f.run(hist).begin(), f.run(hist).end());
  const auto again = f.run(hist);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), again.begin()));
  for (std::size_t i = 0; i < 8192 - 2048; ++i) hist[i] = 99.0f;
  const auto changedOld = f.run(hist);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), changedOld.begin()));
}

TEST(Fft, SineCentredOnABinPeaksThere) {
  // Amplitude A centred on bin k gives about A × n/4 (the Hann window's gain).
  Fft f = Fft(8192);
  std::vector<float> x(8192);
  const double k = 75;
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.5 * std::sin(kTwoPi * k * static_cast<double>(i) / 8192));
  auto mag = f.run(x);
  EXPECT_NEAR(mag[75], 0.5 * 8192 / 4, 0.5 * 8192 / 4 * 1e-3);
  EXPECT_GT(mag[75], 10 * mag[73]);
}

TEST(Fft, MatchesThePlainButterflyOrderBitForBit) {
  std::vector<float> x(8192);
  std::uint32_t seed = 7;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  for (std::int64_t n : {2048, 8192}) {
    SCOPED_TRACE(n);
    Fft f = Fft(n);
    const auto fast = f.run(x);
    const auto plain = testsupport::referenceTransform(x, n).mag;
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t k = 0; k < plain.size(); ++k) ASSERT_EQ(fast[k], plain[k]) << "bin " << k;
  }
}

// The checks below compare with the definition, not with another butterfly order
// over the same tables, so a wrong twiddle, bit-reversal or window entry fails.
//
// How far a correct single-precision transform may stray (Higham, "Accuracy and
// Stability of Numerical Algorithms", 2nd ed., thm. 24.2): a radix-2 transform of
// log2(n) stages, each a butterfly of four roundings (γ4 ≈ 4u) with twiddles of
// relative error μ ≤ u, stays within log2(n)·η·‖X‖₂ of the exact spectrum X, with
// η = μ + γ4·(√2 + μ) < 7u and u = 2⁻²⁴. Two more u·‖X‖₂ for the window table's
// rounding and the product sample × window. One wrong twiddle in the last stage
// alone moves a bin by its error times a half-size sub-spectrum, about √(n/2)
// times the signal's level: a relative twiddle error above a few 1e-4 breaks
// this bound at n = 2048.
double transformBound(std::int64_t n, double norm) {
  const double u = std::numeric_limits<float>::epsilon() / 2;
  return (7 * std::log2(static_cast<double>(n)) + 2) * u * norm;
}

// The engine's sizes and small ones (which run the plain loops), at every level
// this processor runs.
constexpr std::int64_t kSizes[] = {8, 64, 2048, 8192};

TEST(Fft, AgreesWithThePlainDftInDoublePrecision) {
  std::vector<float> x(8192);
  std::uint32_t seed = 11;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  for (const std::int64_t n : kSizes) {
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<double> windowed(N);
    for (std::size_t i = 0; i < N; ++i)
      windowed[i] = static_cast<double>(x[x.size() - N + i]) *
                    testsupport::hannWindow(static_cast<std::int64_t>(i), n);
    const auto want = testsupport::plainDft(windowed);
    double norm = 0;
    for (const auto& v : want) norm += std::norm(v);
    const double tol = transformBound(n, std::sqrt(norm));

    for (const Simd simd : runnableSimd()) {
      SCOPED_TRACE(::testing::Message() << simdName(simd) << " n=" << n);
      Fft f = Fft(n, simd);
      const auto mag = f.run(x);
      double worst = 0;
      for (std::size_t k = 0; k < N; ++k) {
        const std::complex<double> got(f.re[k], f.im[k]);
        worst = std::max(worst, std::abs(got - want[k]));
        ASSERT_LE(std::abs(got - want[k]), tol)
            << "bin " << k << ": " << got << " against " << want[k];
      }
      for (std::size_t k = 0; k < N / 2; ++k)
        ASSERT_NEAR(mag[k], std::abs(want[k]), tol + 2 * std::abs(want[k]) * 0x1p-24)
            << "bin " << k;
      // The bound is the worst case. Roundings add up more like a random walk
      // (about √log2(n)·u·‖X‖₂), so a correct transform stays within a quarter of
      // it, and smaller table errors show.
      EXPECT_LT(worst, tol / 4);
    }
  }
}

TEST(Fft, ImpulseGivesOneRotatingPhasorAtEveryPosition) {
  // An impulse at i is w[i]·e^(−2πi·k·i/n) in bin k: every output runs through
  // log2(n) twiddles from i's bit-reversed slot, so each bin checks its own path
  // to the relative bound of the transform. Every position up to 2048; every 31st
  // at 8192 (n² comparisons; the random signal above covers every position there).
  for (const std::int64_t n : kSizes) {
    const std::size_t N = static_cast<std::size_t>(n);
    const std::size_t stride = n > 2048 ? 31 : 1;
    const double pi = std::acos(-1.0);
    std::vector<std::complex<double>> phasor(N);  // e^(−2πi·m/n)
    for (std::size_t m = 0; m < N; ++m)
      phasor[m] = std::polar(1.0, -2 * pi * static_cast<double>(m) / static_cast<double>(n));
    for (const Simd simd : runnableSimd()) {
      SCOPED_TRACE(::testing::Message() << simdName(simd) << " n=" << n);
      Fft f = Fft(n, simd);
      std::vector<float> x(N, 0.0f);
      for (std::size_t i = 0; i < N; i += stride) {
        x[i] = 1.0f;
        f.run(x);
        x[i] = 0.0f;
        const double w = testsupport::hannWindow(static_cast<std::int64_t>(i), n);
        const double tol = transformBound(n, w);
        for (std::size_t k = 0, m = 0; k < N; ++k) {  // m = k·i mod n
          const std::complex<double> want = w * phasor[m];
          const std::complex<double> got(f.re[k], f.im[k]);
          ASSERT_LE(std::norm(got - want), tol * tol)
              << "impulse at " << i << ", bin " << k << ": " << got << " against " << want;
          m += i;
          if (m >= N) m -= N;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavrin
