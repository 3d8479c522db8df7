#include "analysis/fft.h"
#include "analysis/constants.h"
#include "analysis/support/reference_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavrin {
namespace {

TEST(Fft, TablesHaveTheirDefiningValues) {
  const fft f = newFFT(2048);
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
  fft f = newFFT(2048);
  std::vector<float> hist(8192, 0.0f);
  for (float m : f.run(hist)) EXPECT_EQ(m, 0.0f);

  // A constant 1.0 gives the window's sum, (n − 1)/2, in bin 0.
  std::fill(hist.end() - 2048, hist.end(), 1.0f);
  auto mag = f.run(hist);
  EXPECT_NEAR(mag[0], 1023.5f, 1023.5f * 1e-5f);
  EXPECT_LT(mag[5], 0.1f);  // the symmetric window leaks a little
}

TEST(Fft, ReadsOnlyTheLastNSamplesAndIsRepeatable) {
  fft f = newFFT(2048);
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
  fft f = newFFT(8192);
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
    fft f = newFFT(n);
    const auto fast = f.run(x);
    const auto plain = testsupport::referenceTransform(x, n).mag;
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t k = 0; k < plain.size(); ++k) ASSERT_EQ(fast[k], plain[k]) << "bin " << k;
  }
}

}  // namespace
}  // namespace tavrin
