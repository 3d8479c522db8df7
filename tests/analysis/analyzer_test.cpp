// The analyzer's record, its band table and the hop schedule.
#include "analysis/analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace tavrin {
namespace {

using Bands = std::vector<Band>;

std::vector<float> constant(std::size_t n, float v) {
  return std::vector<float>(n, v);
}

TEST(Analyzer, NewAnalyzerAt48000) {
  const Analyzer a = NewAnalyzer(48000);
  EXPECT_EQ(a.fps, 93.75);
  EXPECT_EQ(a.env.size(), 1125u);
  EXPECT_EQ(a.bands.size(), 24u);
  EXPECT_EQ(a.bands.back().second, 469);
  EXPECT_EQ(a.Generation, 1);
  EXPECT_FALSE(a.Key.has_value());
  EXPECT_FALSE(a.BPM.has_value());
  EXPECT_EQ(a.hist.size(), 8192u);
  EXPECT_EQ(a.prevLog.size(), 24u);
  EXPECT_EQ(a.tempoVotes.size(), 402u);
}

TEST(Analyzer, BandTablesAtTheCommonRates) {
  const Bands at48000 = {{1, 2},     {2, 3},     {3, 4},     {4, 5},     {5, 6},     {6, 7},
                         {7, 8},     {8, 9},     {9, 12},    {12, 15},   {15, 19},   {19, 25},
                         {25, 31},   {31, 40},   {40, 51},   {51, 66},   {66, 84},   {84, 107},
                         {107, 137}, {137, 175}, {175, 224}, {224, 287}, {287, 367}, {367, 469}};
  const Bands at44100 = {{1, 2},     {2, 3},     {3, 4},     {4, 5},     {5, 6},     {6, 7},
                         {7, 8},     {8, 10},    {10, 13},   {13, 16},   {16, 21},   {21, 27},
                         {27, 34},   {34, 44},   {44, 56},   {56, 71},   {71, 91},   {91, 117},
                         {117, 149}, {149, 191}, {191, 244}, {244, 312}, {312, 399}, {399, 510}};
  EXPECT_EQ(onsetBands(48000), at48000);
  EXPECT_EQ(onsetBands(44100), at44100);
}

// The 1024-bin cap ends the table early at low rates. At 8000 Hz the table has
// 20 bands (the step that would make a 21st already starts at the cap).
TEST(Analyzer, BandTablesAreContiguousAtEveryRate) {
  struct Case {
    double rate;
    std::size_t bands;
    std::int64_t top;
  };
  for (const Case c : {Case{8000, 20, 1024}, Case{16000, 23, 1024}, Case{22050, 24, 1021},
                       Case{96000, 24, 234}, Case{192000, 24, 117}, Case{384000, 24, 58}}) {
    SCOPED_TRACE(c.rate);
    const Analyzer a = NewAnalyzer(c.rate);
    ASSERT_EQ(a.bands.size(), c.bands);
    EXPECT_EQ(a.bands.front().first, 1);
    EXPECT_EQ(a.bands.back().second, c.top);
    for (std::size_t i = 0; i < a.bands.size(); ++i) {
      EXPECT_LT(a.bands[i].first, a.bands[i].second);
      if (i > 0) {
        EXPECT_EQ(a.bands[i].first, a.bands[i - 1].second);
      }
    }
    EXPECT_EQ(a.env.size(), static_cast<std::size_t>(12 * c.rate / 512));
  }
}

TEST(Analyzer, EmptyBlockChangesNothing) {
  Analyzer a = NewAnalyzer(48000);
  a.Feed(constant(300, 0.25f));
  const std::vector<float> hist(a.hist.begin(), a.hist.end());
  const auto since = a.sinceHop;
  a.Feed({});
  EXPECT_TRUE(std::equal(hist.begin(), hist.end(), a.hist.begin()));
  EXPECT_EQ(a.sinceHop, since);
}

TEST(Analyzer, AHopCompletesAtTheFiveHundredTwelfthSample) {
  Analyzer a = NewAnalyzer(48000);
  a.Feed(constant(511, 0.1f));
  EXPECT_EQ(a.sinceHop, 511);
  EXPECT_EQ(a.envCount, 0);
  EXPECT_EQ(a.RMS, 0.0f);
  a.Feed(constant(1, 0.1f));
  EXPECT_EQ(a.sinceHop, 0);
  EXPECT_EQ(a.envCount, 1);
  EXPECT_NEAR(a.RMS, 0.1f, 1e-6f);
  EXPECT_EQ(a.hist[8191], 0.1f);
  EXPECT_EQ(a.hist[8192 - 512], 0.1f);
  EXPECT_EQ(a.hist[8192 - 513], 0.0f);
}

// One block of two hops: each step sees the history up to its own boundary, so
// the first hop is loud and the second, silent one is counted as silence.
TEST(Analyzer, ABlockOfTwoHopsRunsTwoHopsEachOnItsOwnHistory) {
  Analyzer a = NewAnalyzer(48000);
  std::vector<float> block(1024, 0.0f);
  std::fill(block.begin(), block.begin() + 512, 0.5f);
  a.Feed(block);
  EXPECT_EQ(a.envCount, 1);    // the loud hop was analysed
  EXPECT_EQ(a.silentHops, 1);  // the quiet one was not
  EXPECT_EQ(a.RMS, 0.0f);
  EXPECT_EQ(a.chromaTick, 2);
  EXPECT_EQ(a.frameTick, 2);
}

// The history slides through a larger buffer; wherever it stands it must read as
// the newest 8192 samples in order, for chunks of every size.
TEST(Analyzer, HistoryHoldsTheNewestSamplesInOrder) {
  for (std::size_t chunk : {1u, 5u, 511u, 512u, 4096u, 8192u, 10000u}) {
    SCOPED_TRACE(chunk);
    History h;
    std::vector<float> x(100000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i + 1);
    for (std::size_t p = 0; p < x.size(); p += chunk) {
      const std::size_t k = std::min(chunk, x.size() - p);
      h.push(std::span<const float>(x).subspan(p, k));
      const std::size_t seen = p + k;
      for (std::size_t i : {std::size_t{0}, std::size_t{4095}, std::size_t{8191}}) {
        const float want = seen + i >= 8192 ? static_cast<float>(seen + i - 8192 + 1) : 0.0f;
        ASSERT_EQ(h[i], want) << "after " << seen << " samples, index " << i;
      }
    }
    h.clear();
    EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](float v) { return v == 0.0f; }));
  }
}

TEST(Analyzer, ScheduleIsIndependentOfBlockSize) {
  // Odd block sizes split hops into pieces; the schedule counts hops only.
  for (std::size_t blockSize : {1u, 7u, 333u, 480u, 512u, 4096u}) {
    SCOPED_TRACE(blockSize);
    Analyzer a = NewAnalyzer(48000);
    const std::size_t total = 512 * 45 + 100;
    std::vector<float> x(total);
    for (std::size_t i = 0; i < total; ++i) x[i] = 0.3f * std::sin(0.07f * static_cast<float>(i));
    for (std::size_t p = 0; p < total; p += blockSize)
      a.Feed(std::span<const float>(x).subspan(p, std::min(blockSize, total - p)));
    EXPECT_EQ(a.sinceHop, 100);
    EXPECT_EQ(a.envCount, 45);
    EXPECT_EQ(a.chromaTick, 45 % 8);
    EXPECT_EQ(a.frameTick, 45);  // the estimates come at hop 46 at 48000 Hz
    a.Feed(constant(412, 0.3f));
    EXPECT_EQ(a.frameTick, 0);
  }
}

TEST(Analyzer, EstimateCadenceIsAWholeNumberOfHops) {
  struct Case {
    double rate;
    std::int64_t every;
  };
  for (const Case c : {Case{48000, 46}, Case{44100, 43}, Case{8000, 7}, Case{384000, 375}}) {
    SCOPED_TRACE(c.rate);
    Analyzer a = NewAnalyzer(c.rate);
    a.Feed(constant(static_cast<std::size_t>(512 * (c.every - 1)), 0.2f));
    EXPECT_EQ(a.frameTick, c.every - 1);
    a.Feed(constant(512, 0.2f));
    EXPECT_EQ(a.frameTick, 0);
  }
}

TEST(Analyzer, ResetKeepsLevelAndSilenceAndAdvancesTheGeneration) {
  Analyzer a = NewAnalyzer(48000);
  a.Feed(constant(512 * 3, 0.2f));
  a.Feed(constant(512 * 2 + 17, 0.0f));
  const float rms = a.RMS;
  const double silent = a.SilentSeconds;
  ASSERT_GT(silent, 0.0);
  a.Reset();
  EXPECT_EQ(a.Generation, 2);
  EXPECT_EQ(a.RMS, rms);
  EXPECT_EQ(a.SilentSeconds, silent);
  EXPECT_EQ(a.silentHops, 2);
  EXPECT_EQ(a.envCount, 0);
  EXPECT_EQ(a.envPos, 0);
  EXPECT_EQ(a.sinceHop, 0);  // the incomplete hop is gone with the history
  EXPECT_TRUE(std::all_of(a.hist.begin(), a.hist.end(), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(a.env.begin(), a.env.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(a.env.size(), 1125u);
}

}  // namespace
}  // namespace tavrin
