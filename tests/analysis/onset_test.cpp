// Level, silence bookkeeping, the automatic reset and the onset envelope.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/constants.h"

namespace tavrin {
namespace {

void feedHops(Analyzer& a, std::int64_t hops, float value) {
  const std::vector<float> hop(512, value);
  for (std::int64_t i = 0; i < hops; ++i) a.Feed(hop);
}

// A 468.75 Hz tone has exactly five cycles per hop at 48000 Hz.
std::vector<float> wholeCycleTone(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(0.4 * std::sin(kTwoPi * 5.0 * static_cast<double>(i % 512) / 512.0));
  return x;
}

TEST(Onset, LevelIsTheRootMeanSquareOfTheHop) {
  Analyzer a = NewAnalyzer(48000);
  std::vector<float> hop(512);
  for (std::size_t i = 0; i < hop.size(); ++i) hop[i] = (i % 2) ? 0.5f : -0.5f;
  a.Feed(hop);
  EXPECT_EQ(a.RMS, 0.5f);
  EXPECT_EQ(a.silentHops, 0);
}

// The threshold is the f32 nearest 0.0005 and the test is strict: a hop whose
// level is exactly at it is sound, one a hair below is silence.
TEST(Onset, ThresholdLevelIsNotSilent) {
  // A hop with one non-zero sample c has the level sqrt(c² / 512); find the c
  // whose level lands on the threshold exactly, and the one just below it.
  float atThreshold = 0, below = 0;
  for (float c = 0.0112f; c < 0.0114f; c = std::nextafter(c, 1.0f)) {
    const float rms = std::sqrt(c * c / static_cast<float>(kHop));
    if (rms < 0.0005f) below = c;
    if (rms == 0.0005f) {
      atThreshold = c;
      break;
    }
  }
  ASSERT_NE(atThreshold, 0.0f);
  ASSERT_NE(below, 0.0f);
  const auto hopWith = [](float c) {
    std::vector<float> hop(512, 0.0f);
    hop[100] = c;
    return hop;
  };

  Analyzer a = NewAnalyzer(48000);
  a.Feed(hopWith(below));
  EXPECT_LT(a.RMS, 0.0005f);
  EXPECT_EQ(a.silentHops, 1);
  a.Feed(hopWith(atThreshold));
  EXPECT_EQ(a.RMS, 0.0005f);
  EXPECT_EQ(a.silentHops, 0);
  EXPECT_EQ(a.envCount, 1);
}

TEST(Onset, SilenceLeavesTheEnvelopeAloneAndCountsTime) {
  Analyzer a = NewAnalyzer(48000);
  a.Feed(wholeCycleTone(512 * 10));
  const auto env = a.env;
  const auto prev = a.prevLog;
  const auto pos = a.envPos, count = a.envCount;
  feedHops(a, 3, 0.0001f);
  EXPECT_EQ(a.env, env);
  EXPECT_EQ(a.prevLog, prev);
  EXPECT_EQ(a.envPos, pos);
  EXPECT_EQ(a.envCount, count);
  EXPECT_NEAR(a.RMS, 0.0001f, 1e-9f);  // the level is still measured
  EXPECT_EQ(a.silentHops, 3);
  EXPECT_DOUBLE_EQ(a.SilentSeconds, 3 / 93.75);
}

TEST(Onset, ANewAnalyzerThatOnlyHearsSilenceNeverResets) {
  Analyzer a = NewAnalyzer(48000);
  feedHops(a, 1000, 0.0f);
  EXPECT_EQ(a.Generation, 1);
  EXPECT_DOUBLE_EQ(a.SilentSeconds, 1000 / 93.75);
  feedHops(a, 1, 0.3f);  // nothing to forget: no reset
  EXPECT_EQ(a.Generation, 1);
  EXPECT_EQ(a.SilentSeconds, 0.0);
}

// At 48000 Hz the silence must be longer than 2.5 s = 234.375 hops.
TEST(Onset, AutomaticResetAfterMoreThanTwoAndAHalfSecondsOfSilence) {
  for (const auto& [silent, resets] : {std::pair{234, false}, std::pair{235, true}}) {
    SCOPED_TRACE(silent);
    Analyzer a = NewAnalyzer(48000);
    a.Feed(wholeCycleTone(512 * 20));
    a.Chroma[3] = 5;  // stands for an analysis that has something to forget
    feedHops(a, silent, 0.0f);
    a.Feed(wholeCycleTone(512));
    EXPECT_EQ(a.Generation, resets ? 2 : 1);
    EXPECT_EQ(a.SilentSeconds, 0.0);
    if (resets) {
      // The hop that ended the silence ran on the zeroed history: one zero value.
      EXPECT_EQ(a.envCount, 1);
      EXPECT_EQ(a.env[0], 0.0f);
      EXPECT_EQ(a.Chroma[3], 0.0);
      EXPECT_FALSE(a.Key.has_value());
      EXPECT_FALSE(a.BPM.has_value());
      EXPECT_EQ(a.chromaTick, 1);  // that hop already counts as the first one
      EXPECT_EQ(a.frameTick, 1);
      EXPECT_NEAR(a.RMS, 0.4f / std::sqrt(2.0f), 1e-3f);  // its level is kept
    } else {
      EXPECT_EQ(a.envCount, 21);
    }
  }
}

TEST(Onset, FluxOfASteadyToneFallsToNearZeroFromItsFifthHop) {
  Analyzer a = NewAnalyzer(48000);
  const auto tone = wholeCycleTone(512 * 8);
  for (std::size_t h = 0; h < 8; ++h) a.Feed(std::span<const float>(tone).subspan(512 * h, 512));
  // The first hop's flux is the sum of its band levels (prevLog started at 0).
  ASSERT_EQ(a.envCount, 8);
  for (int h = 0; h < 4; ++h) EXPECT_GT(a.env[h], 0.01f) << "hop " << h;
  for (int h = 4; h < 8; ++h) EXPECT_LT(a.env[h], 1e-3f) << "hop " << h;

  Analyzer b = NewAnalyzer(48000);
  b.Feed(std::span<const float>(tone).subspan(0, 512));
  const float levels = std::accumulate(b.prevLog.begin(), b.prevLog.end(), 0.0f);
  EXPECT_NEAR(b.env[0], levels, 1e-4f);
}

TEST(Onset, TheRingOverwritesItsOldestValueWhenFull) {
  Analyzer a = NewAnalyzer(8000);  // a short ring: 187 values
  ASSERT_EQ(a.env.size(), 187u);
  std::vector<float> noise(512 * 200);
  std::uint32_t s = 1;
  for (float& v : noise) {
    s = s * 1664525u + 1013904223u;
    v = 0.2f * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
  }
  a.Feed(noise);
  EXPECT_EQ(a.envCount, 187);
  EXPECT_EQ(a.envPos, 200 % 187);
}

}  // namespace
}  // namespace tavrin
