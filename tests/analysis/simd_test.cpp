// Every vector level this processor can run gives the plain loops' results bit for
// bit: the transforms (magnitudes and working arrays, against the butterflies
// written out one at a time), the autocorrelation sums of the tempo step, and the
// whole engine on music at the common rates. Levels the
// processor lacks are reported as skipped, never run.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/fft.h"
#include "analysis/kernels.h"
#include "analysis/simd.h"
#include "analysis/support/analyzer_probe.h"
#include "analysis/support/reference_fft.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

std::string levelName(const ::testing::TestParamInfo<Simd>& info) {
  return simdName(info.param);
}

// The levels beyond plain that this processor can run.
std::vector<Simd> vectorLevels() {
  std::vector<Simd> out = runnableSimd();
  out.erase(out.begin());
  return out;
}

// Equal bits, so −0 against +0 counts as a difference. Any NaN matches any NaN:
// which of two NaN operands an addition passes on depends on the operand order
// the compiler picks, and the plain loop itself gives +NaN at -O0 and −NaN at -O2
// on the same input.
bool sameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}
bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

template <class T>
::testing::AssertionResult sameBits(std::span<const T> got, std::span<const T> want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  for (std::size_t i = 0; i < want.size(); ++i)
    if (!sameBits(got[i], want[i]))
      return ::testing::AssertionFailure()
             << "index " << i << ": " << got[i] << " against " << want[i];
  return ::testing::AssertionSuccess();
}
template <class T>
::testing::AssertionResult sameBits(const std::vector<T>& got, const std::vector<T>& want) {
  return sameBits(std::span<const T>(got), std::span<const T>(want));
}

// Kick, hats and chords changing every bar at `bpm`, over faint noise.
std::vector<float> music(double sr, double seconds, double bpm, std::uint32_t seed) {
  ClickSpec spec;
  spec.rate = sr;
  spec.seconds = seconds;
  spec.bpm = bpm;
  spec.kickHz = 55;
  spec.click = 0.2;
  spec.hat = 0.05;
  spec.chords = {{220.0, 261.63, 329.63},
                 {146.83, 174.61, 220.0},
                 {164.81, 207.65, 246.94},
                 {220.0, 261.63, 329.63}};
  spec.second = 0.02;
  spec.overtone = 3;
  spec.seed = seed;
  return clickMusic(spec);
}

TEST(SimdLevels, OnlyRunnableLevelsAreChosen) {
  const std::vector<Simd> levels = runnableSimd();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), Simd::Plain);
  EXPECT_EQ(levels.back(), bestSimd());
  std::string names;
  for (Simd s : levels) names += std::string(" ") + simdName(s);
  std::cout << "vector levels compared on this processor:" << names << "\n";

  for (Simd s : {Simd::Plain, Simd::Sse2, Simd::Avx2}) {
    SCOPED_TRACE(simdName(s));
    const Simd expect = simdRunnable(s) ? s : Simd::Plain;
    EXPECT_EQ(Fft(2048, s).simd, expect);
    EXPECT_EQ(inside(Analyzer(48000, s)).simd, expect);
    EXPECT_EQ(inside(Analyzer(48000, s)).fCh.simd, expect);
    // Too small for the vector passes: plain loops.
    EXPECT_EQ(Fft(static_cast<std::int64_t>(kernels::minFftSize) / 2, s).simd, Simd::Plain);
  }
  if (!simdRunnable(Simd::Avx2))
    GTEST_SKIP() << "no AVX2 on this processor: its path is not compared";
}

class FftLevel : public ::testing::TestWithParam<Simd> {};

// Inputs with something to catch: noise, music, values from denormal to huge,
// lone impulses of either sign among zeros, and damaged samples.
std::vector<std::pair<std::string, std::vector<float>>> fftInputs() {
  constexpr std::size_t kLen = 16384 + 3;
  std::vector<std::pair<std::string, std::vector<float>>> out;
  std::mt19937 rng(23);

  std::vector<float> noise(kLen);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  for (float& v : noise) v = uni(rng);
  out.emplace_back("noise", noise);

  std::vector<float> m = music(48000, 1.5, 124, 3);
  out.emplace_back("music", std::vector<float>(m.begin() + 20000, m.begin() + 20000 + kLen));

  std::vector<float> wide(kLen);
  std::uniform_int_distribution<int> expo(-149, 60);
  for (float& v : wide)
    v = std::ldexp(uni(rng) < 0 ? -1.0f : 1.0f, expo(rng)) * (1.0f + 0.5f * uni(rng));
  out.emplace_back("wide_range", wide);

  std::vector<float> spikes(kLen, 0.0f);
  for (std::size_t i = 0; i < kLen; i += 97) spikes[i] = (i / 97) % 2 ? -0.75f : 0.5f;
  for (std::size_t i = 5; i < kLen; i += 31) spikes[i] = -0.0f;
  out.emplace_back("spikes", spikes);

  std::vector<float> damaged = out[1].second;
  damaged[kLen - 1000] = std::numeric_limits<float>::infinity();
  damaged[kLen - 3000] = -std::numeric_limits<float>::infinity();
  out.emplace_back("infinities", damaged);
  damaged[kLen - 500] = std::numeric_limits<float>::quiet_NaN();
  out.emplace_back("nan", damaged);
  return out;
}

TEST_P(FftLevel, SameBitsAsThePlainButterflies) {
  const Simd level = GetParam();
  // The analyzer's two sizes, and sizes whose last pass does one, two or three
  // stages over the whole array.
  for (std::int64_t n :
       {static_cast<std::int64_t>(kernels::minFftSize), std::int64_t{512}, std::int64_t{2048},
        std::int64_t{4096}, std::int64_t{8192}, std::int64_t{16384}}) {
    Fft f = Fft(n, level);
    ASSERT_EQ(f.simd, level);
    for (const auto& [name, x] : fftInputs()) {
      // The last n samples start at every alignment the history can have.
      for (std::size_t cut = 0; cut < 4; ++cut) {
        SCOPED_TRACE(::testing::Message() << "n " << n << ", " << name << ", cut " << cut);
        const std::vector<float> hist(x.begin(), x.end() - static_cast<std::ptrdiff_t>(cut));
        const testsupport::ReferenceSpectrum want = testsupport::referenceTransform(hist, n);
        EXPECT_TRUE(sameBits(f.run(hist), std::span<const float>(want.mag)));
        EXPECT_TRUE(sameBits(f.re, want.re));
        EXPECT_TRUE(sameBits(f.im, want.im));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runnable, FftLevel, ::testing::ValuesIn(runnableSimd()), levelName);

// The lag sums, for every block of lags, against one running sum per lag.
TEST(LagSums, EveryBlockMatchesOneSumPerLag) {
  struct Level {
    Simd simd;
    std::int64_t block;
    void (*sums)(const double*, std::int64_t, std::int64_t, double*);
  };
  std::vector<Level> levels;
#if TAVRIN_X86_KERNELS
  if (simdRunnable(Simd::Sse2))
    levels.push_back({Simd::Sse2, kernels::lagBlockSse2, kernels::lagSumsSse2});
  if (simdRunnable(Simd::Avx2))
    levels.push_back({Simd::Avx2, kernels::lagBlockAvx2, kernels::lagSumsAvx2});
#endif
  if (levels.empty()) GTEST_SKIP() << "no vector level on this processor";

  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  // Lengths around the block sizes, and full 12 s envelopes at 44.1 and 48 kHz.
  for (std::int64_t n : {1, 3, 15, 16, 17, 31, 32, 33, 100, 1033, 1125}) {
    std::vector<double> y(static_cast<std::size_t>(n));
    // Mostly zeros with onsets, as the detrended envelope is; some tiny values.
    for (double& v : y) v = uni(rng) < 0.7 ? 0.0 : uni(rng) * std::pow(10.0, -12.0 * uni(rng));
    for (const Level& lv : levels) {
      for (std::int64_t k0 = 0; k0 < n + lv.block; k0 += lv.block) {
        SCOPED_TRACE(::testing::Message() << simdName(lv.simd) << ", n " << n << ", k0 " << k0);
        std::vector<double> got(static_cast<std::size_t>(lv.block), -1.0);
        lv.sums(y.data(), n, k0, got.data());
        std::vector<double> want(got.size());
        for (std::int64_t l = 0; l < lv.block; ++l) {
          double s = 0.0;
          for (std::int64_t i = 0; i + k0 + l < n; ++i)
            s += y[static_cast<std::size_t>(i + k0 + l)] * y[static_cast<std::size_t>(i)];
          want[static_cast<std::size_t>(l)] = s;
        }
        ASSERT_TRUE(sameBits(got, want));
      }
    }
  }
}

class EngineLevel : public ::testing::TestWithParam<Simd> {};

// The whole engine at each rate: every public result and the state behind it,
// checked each second, are those of the plain loops.
TEST_P(EngineLevel, SameResultsAsThePlainLoops) {
  const Simd level = GetParam();
  // Plain stands for "none": the case is reported as skipped, not left out.
  if (level == Simd::Plain) GTEST_SKIP() << "no vector level on this processor";
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    const std::vector<float> x = music(rate, 16.0, 97, 11);
    Analyzer plain = Analyzer(rate, Simd::Plain);
    Analyzer fast = Analyzer(rate, level);
    ASSERT_EQ(inside(fast).simd, level);
    const auto block = static_cast<std::size_t>(rate / 100);
    const auto second = static_cast<std::size_t>(rate);
    for (std::size_t pos = 0; pos < x.size(); pos += block) {
      const std::span<const float> b =
          std::span<const float>(x).subspan(pos, std::min(block, x.size() - pos));
      plain.feed(b);
      fast.feed(b);
      if ((pos + block) % second != 0 && pos + block < x.size()) continue;
      SCOPED_TRACE(::testing::Message() << "at sample " << pos + block);
      ASSERT_TRUE(sameBits(fast.reading().RMS, plain.reading().RMS));
      ASSERT_TRUE(sameBits(inside(fast).env, inside(plain).env));
      ASSERT_TRUE(sameBits(inside(fast).prevLog, inside(plain).prevLog));
      ASSERT_TRUE(sameBits(std::span<const double>(fast.reading().Chroma),
                           std::span<const double>(plain.reading().Chroma)));
      ASSERT_TRUE(sameBits(inside(fast).tempoVotes, inside(plain).tempoVotes));
      ASSERT_EQ(inside(fast).tempoRecent.size(), inside(plain).tempoRecent.size());
      for (std::size_t i = 0; i < inside(plain).tempoRecent.size(); ++i) {
        ASSERT_TRUE(sameBits(inside(fast).tempoRecent[i].bpm, inside(plain).tempoRecent[i].bpm))
            << i;
        ASSERT_TRUE(sameBits(inside(fast).tempoRecent[i].w, inside(plain).tempoRecent[i].w)) << i;
      }
      ASSERT_EQ(fast.reading().Key, plain.reading().Key);
      ASSERT_EQ(fast.reading().BPM, plain.reading().BPM);
      ASSERT_TRUE(sameBits(inside(fast).tuneRe, inside(plain).tuneRe));
      ASSERT_TRUE(sameBits(inside(fast).tuneIm, inside(plain).tuneIm));
      ASSERT_TRUE(sameBits(fast.reading().TuningCents, plain.reading().TuningCents));
      ASSERT_TRUE(sameBits(fast.reading().TuningConf, plain.reading().TuningConf));
    }
    // The music was long enough for every step to have run.
    ASSERT_TRUE(plain.reading().BPM.has_value() && plain.reading().Key.has_value() &&
                plain.reading().HasTuning);
    EXPECT_GE(inside(plain).tempoRecent.size(), 20u);
  }
}

// The vector levels; on a processor with none, one case that says so as skipped.
std::vector<Simd> vectorLevelsOrNone() {
  std::vector<Simd> out = vectorLevels();
  if (out.empty()) out.push_back(Simd::Plain);
  return out;
}
INSTANTIATE_TEST_SUITE_P(Runnable, EngineLevel, ::testing::ValuesIn(vectorLevelsOrNone()),
                         levelName);

}  // namespace
}  // namespace tavrin
