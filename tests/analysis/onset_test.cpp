// Level, silence bookkeeping, the automatic reset and the onset envelope.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/constants.h"
#include "analysis/onset.h"
#include "analysis/support/analyzer_probe.h"
#include "analysis/support/level_hops.h"

namespace tavrin {
namespace {

void feedHops(Analyzer& a, std::int64_t hops, float value) {
  const std::vector<float> hop(512, value);
  for (std::int64_t i = 0; i < hops; ++i) a.feed(hop);
}

// A 468.75 Hz tone has exactly five cycles per hop at 48000 Hz.
std::vector<float> wholeCycleTone(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(0.4 * std::sin(kTwoPi * 5.0 * static_cast<double>(i % 512) / 512.0));
  return x;
}

TEST(Onset, LevelIsTheRootMeanSquareOfTheHop) {
  Analyzer a = Analyzer(48000);
  std::vector<float> hop(512);
  for (std::size_t i = 0; i < hop.size(); ++i) hop[i] = (i % 2) ? 0.5f : -0.5f;
  a.feed(hop);
  EXPECT_EQ(a.reading().RMS, 0.5f);
  EXPECT_EQ(inside(a).silentHops, 0);
}

// The threshold is the f32 nearest 0.0005 and the test is strict: a hop whose
// level is exactly at it is sound, one a hair below is silence.
TEST(Onset, ThresholdLevelIsNotSilent) {
  const auto c = testsupport::samplesAtLevel(0.0005f);
  ASSERT_NE(c.at, 0.0f);
  ASSERT_NE(c.below, 0.0f);

  Analyzer a = Analyzer(48000);
  a.feed(testsupport::hopWithOneSample(c.below));
  EXPECT_LT(a.reading().RMS, 0.0005f);
  EXPECT_EQ(inside(a).silentHops, 1);
  a.feed(testsupport::hopWithOneSample(c.at));
  EXPECT_EQ(a.reading().RMS, 0.0005f);
  EXPECT_EQ(inside(a).silentHops, 0);
  EXPECT_EQ(inside(a).envCount, 1);
}

TEST(Onset, SilenceLeavesTheEnvelopeAloneAndCountsTime) {
  Analyzer a = Analyzer(48000);
  a.feed(wholeCycleTone(512 * 10));
  const auto env = inside(a).env;
  const auto prev = inside(a).prevLog;
  const auto pos = inside(a).envPos, count = inside(a).envCount;
  feedHops(a, 3, 0.0001f);
  EXPECT_EQ(inside(a).env, env);
  EXPECT_EQ(inside(a).prevLog, prev);
  EXPECT_EQ(inside(a).envPos, pos);
  EXPECT_EQ(inside(a).envCount, count);
  EXPECT_NEAR(a.reading().RMS, 0.0001f, 1e-9f);  // the level is still measured
  EXPECT_EQ(inside(a).silentHops, 3);
  EXPECT_DOUBLE_EQ(a.reading().SilentSeconds, 3 / 93.75);
}

TEST(Onset, ANewAnalyzerThatOnlyHearsSilenceNeverResets) {
  Analyzer a = Analyzer(48000);
  feedHops(a, 1000, 0.0f);
  EXPECT_EQ(a.reading().Generation, 1);
  EXPECT_DOUBLE_EQ(a.reading().SilentSeconds, 1000 / 93.75);
  feedHops(a, 1, 0.3f);  // nothing to forget: no reset
  EXPECT_EQ(a.reading().Generation, 1);
  EXPECT_EQ(a.reading().SilentSeconds, 0.0);
}

// At 48000 Hz the silence must be longer than 2.5 s = 234.375 hops.
TEST(Onset, AutomaticResetAfterMoreThanTwoAndAHalfSecondsOfSilence) {
  for (const auto& [silent, resets] : {std::pair{234, false}, std::pair{235, true}}) {
    SCOPED_TRACE(silent);
    Analyzer a = Analyzer(48000);
    a.feed(wholeCycleTone(512 * 20));
    const auto chroma = a.reading().Chroma;  // two chroma steps of the tone: something to forget
    ASSERT_GT(std::accumulate(chroma.begin(), chroma.end(), 0.0), 1.0);
    feedHops(a, silent, 0.0f);
    a.feed(wholeCycleTone(512));
    EXPECT_EQ(a.reading().Generation, resets ? 2 : 1);
    EXPECT_EQ(a.reading().SilentSeconds, 0.0);
    if (resets) {
      // The hop that ended the silence ran on the zeroed history: one zero value.
      EXPECT_EQ(inside(a).envCount, 1);
      EXPECT_EQ(inside(a).env[0], 0.0f);
      EXPECT_EQ(a.reading().Chroma, (std::array<double, 12>{}));
      EXPECT_FALSE(a.reading().Key.has_value());
      EXPECT_FALSE(a.reading().BPM.has_value());
      EXPECT_EQ(inside(a).chromaTick, 1);  // that hop already counts as the first one
      EXPECT_EQ(inside(a).frameTick, 1);
      EXPECT_NEAR(a.reading().RMS, 0.4f / std::sqrt(2.0f), 1e-3f);  // its level is kept
    } else {
      EXPECT_EQ(inside(a).envCount, 21);
      EXPECT_EQ(a.reading().Chroma, chroma);
    }
  }
}

TEST(Onset, FluxOfASteadyToneFallsToNearZeroFromItsFifthHop) {
  Analyzer a = Analyzer(48000);
  const auto tone = wholeCycleTone(512 * 8);
  for (std::size_t h = 0; h < 8; ++h) a.feed(std::span<const float>(tone).subspan(512 * h, 512));
  ASSERT_EQ(inside(a).envCount, 8);
  for (int h = 0; h < 4; ++h) EXPECT_GT(inside(a).env[h], 0.01f) << "hop " << h;
  for (int h = 4; h < 8; ++h) EXPECT_LT(inside(a).env[h], 1e-3f) << "hop " << h;
}

// A magnitude that is `level` once compressed: log1p(100 × m) = level.
float magnitudeFor(double level) {
  return static_cast<float>(std::expm1(level) / 100.0);
}

TEST(OnsetFlux, SumsTheRisesOfTheBandLevelsAndKeepsTheNewLevels) {
  // Three bands over bins 1 … 6; bin 0 and bins from 7 up lie outside every
  // band and hold junk that must not count.
  const std::vector<Band> bands = {{1, 2}, {2, 4}, {4, 7}};
  struct Case {
    const char* name;
    std::vector<double> now;  // band levels of this hop (each band flat)
    std::vector<float> prev;  // the previous hop's
    float flux;
  };
  const Case cases[] = {
      {"first hop: every level is a rise", {1.0, 2.0, 0.5}, {0, 0, 0}, 3.5f},
      {"falls do not subtract", {1.0, 2.0, 0.5}, {1.5f, 0.5f, 0.25f}, 1.75f},
      {"steady levels give nothing", {1.0, 2.0, 0.5}, {1.0f, 2.0f, 0.5f}, 0.0f},
      {"silence after sound", {0.0, 0.0, 0.0}, {1.0f, 2.0f, 0.5f}, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> mag(16, 1000.0f);
    for (std::size_t j = 0; j < bands.size(); ++j)
      for (std::int64_t k = bands[j].first; k < bands[j].second; ++k)
        mag[static_cast<std::size_t>(k)] = magnitudeFor(c.now[j]);
    std::vector<float> levels = c.prev;
    EXPECT_NEAR(onsetFlux(mag, bands, levels), c.flux, 1e-5f);
    for (std::size_t j = 0; j < bands.size(); ++j)
      EXPECT_NEAR(levels[j], c.now[j], 1e-5) << "band " << j;
  }
}

TEST(OnsetFlux, ABandsLevelIsThatOfItsRootMeanSquareMagnitude) {
  // Bins 3 and 4 (one band): the RMS is √12.5, not the mean 3.5 nor the sum 7.
  const std::vector<Band> bands = {{3, 5}};
  const std::vector<float> mag = {0, 0, 0, 3, 4, 0};
  std::vector<float> levels = {0.0f};
  const float flux = onsetFlux(mag, bands, levels);
  EXPECT_NEAR(levels[0], std::log1p(100.0 * std::sqrt(12.5)), 1e-5);
  EXPECT_EQ(flux, levels[0]);
}

TEST(OnsetFlux, TheEngineFeedsItItsBandsAndLevels) {
  // The first hop of a fresh analyzer rises from all-zero levels: its envelope
  // value is the sum of the levels it leaves behind.
  Analyzer a = Analyzer(48000);
  a.feed(wholeCycleTone(512));
  ASSERT_EQ(inside(a).envCount, 1);
  const float levels = std::accumulate(inside(a).prevLog.begin(), inside(a).prevLog.end(), 0.0f);
  EXPECT_GT(levels, 0.1f);
  EXPECT_NEAR(inside(a).env[0], levels, 1e-4f);
}

TEST(Onset, HopLevelIsTheRootMeanSquareInSinglePrecision) {
  struct Case {
    std::vector<float> hop;
    float level;
  };
  const Case cases[] = {
      {{3.0f, -4.0f}, std::sqrt(12.5f)},
      {std::vector<float>(512, -0.25f), 0.25f},
      {std::vector<float>(512, 0.0f), 0.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(hopLevel(c.hop), c.level) << c.hop.size() << " samples";
}

TEST(Onset, TheRingOverwritesItsOldestValueWhenFull) {
  Analyzer a = Analyzer(8000);  // a short ring: 187 values, one per hop of 512
  ASSERT_EQ(inside(a).env.size(), 187u);
  std::uint32_t s = 1;
  const auto noise = [&s](std::size_t hops, float level) {
    std::vector<float> x(512 * hops);
    for (float& v : x) {
      s = s * 1664525u + 1013904223u;
      v = level * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
    }
    return x;
  };
  a.feed(noise(200, 0.2f));
  EXPECT_EQ(inside(a).envCount, 187);
  ASSERT_EQ(inside(a).envPos, 200 % 187);

  // Five louder hops more: they take the five oldest places (those from envPos
  // on, wrapping), and every other value stays as it was.
  const std::vector<float> before(inside(a).env.begin(), inside(a).env.end());
  const std::int64_t oldest = inside(a).envPos;
  a.feed(noise(5, 0.8f));
  EXPECT_EQ(inside(a).envCount, 187);
  EXPECT_EQ(inside(a).envPos, (oldest + 5) % 187);
  for (std::int64_t i = 0; i < 187; ++i) {
    const bool replaced = (i - oldest + 187) % 187 < 5;
    SCOPED_TRACE(i);
    if (replaced) {
      EXPECT_NE(inside(a).env[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]);
    } else {
      EXPECT_EQ(inside(a).env[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]);
    }
  }
}

}  // namespace
}  // namespace tavrin
