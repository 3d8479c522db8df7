// The analyzer's record, its band table and the hop schedule.
#include "analysis/analyzer.h"
#include "analysis/support/analyzer_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using Bands = std::vector<Band>;

std::vector<float> constant(std::size_t n, float v) {
  return std::vector<float>(n, v);
}

TEST(Analyzer, NewAnalyzerAt48000) {
  const Analyzer a = Analyzer(48000);
  EXPECT_EQ(inside(a).fps, 93.75);
  EXPECT_EQ(inside(a).env.size(), 1125u);
  EXPECT_EQ(inside(a).bands.size(), 24u);
  EXPECT_EQ(inside(a).bands.back().second, 469);
  EXPECT_EQ(a.reading().Generation, 1);
  EXPECT_FALSE(a.reading().Key.has_value());
  EXPECT_FALSE(a.reading().BPM.has_value());
  EXPECT_EQ(inside(a).hist.size(), 8192u);
  EXPECT_EQ(inside(a).prevLog.size(), 24u);
  EXPECT_EQ(inside(a).tempoVotes.size(), 402u);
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
    const Analyzer a = Analyzer(c.rate);
    ASSERT_EQ(inside(a).bands.size(), c.bands);
    EXPECT_EQ(inside(a).bands.front().first, 1);
    EXPECT_EQ(inside(a).bands.back().second, c.top);
    for (std::size_t i = 0; i < inside(a).bands.size(); ++i) {
      EXPECT_LT(inside(a).bands[i].first, inside(a).bands[i].second);
      if (i > 0) {
        EXPECT_EQ(inside(a).bands[i].first, inside(a).bands[i - 1].second);
      }
    }
    EXPECT_EQ(inside(a).env.size(), static_cast<std::size_t>(12 * c.rate / 512));
  }
}

TEST(Analyzer, EmptyBlockChangesNothing) {
  Analyzer a = Analyzer(48000);
  a.feed(constant(300, 0.25f));
  const std::vector<float> hist(inside(a).hist.begin(), inside(a).hist.end());
  const auto since = inside(a).sinceHop;
  a.feed({});
  EXPECT_TRUE(std::equal(hist.begin(), hist.end(), inside(a).hist.begin()));
  EXPECT_EQ(inside(a).sinceHop, since);
}

TEST(Analyzer, AHopCompletesAtTheFiveHundredTwelfthSample) {
  Analyzer a = Analyzer(48000);
  a.feed(constant(511, 0.1f));
  EXPECT_EQ(inside(a).sinceHop, 511);
  EXPECT_EQ(inside(a).envCount, 0);
  EXPECT_EQ(a.reading().RMS, 0.0f);
  a.feed(constant(1, 0.1f));
  EXPECT_EQ(inside(a).sinceHop, 0);
  EXPECT_EQ(inside(a).envCount, 1);
  EXPECT_NEAR(a.reading().RMS, 0.1f, 1e-6f);
  EXPECT_EQ(inside(a).hist[8191], 0.1f);
  EXPECT_EQ(inside(a).hist[8192 - 512], 0.1f);
  EXPECT_EQ(inside(a).hist[8192 - 513], 0.0f);
}

// One block of two hops: each step sees the history up to its own boundary, so
// the first hop is loud and the second, silent one is counted as silence.
TEST(Analyzer, ABlockOfTwoHopsRunsTwoHopsEachOnItsOwnHistory) {
  Analyzer a = Analyzer(48000);
  std::vector<float> block(1024, 0.0f);
  std::fill(block.begin(), block.begin() + 512, 0.5f);
  a.feed(block);
  EXPECT_EQ(inside(a).envCount, 1);    // the loud hop was analysed
  EXPECT_EQ(inside(a).silentHops, 1);  // the quiet one was not
  EXPECT_EQ(a.reading().RMS, 0.0f);
  EXPECT_EQ(inside(a).chromaTick, 2);
  EXPECT_EQ(inside(a).frameTick, 2);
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
    Analyzer a = Analyzer(48000);
    const std::size_t total = 512 * 45 + 100;
    std::vector<float> x(total);
    for (std::size_t i = 0; i < total; ++i) x[i] = 0.3f * std::sin(0.07f * static_cast<float>(i));
    for (std::size_t p = 0; p < total; p += blockSize)
      a.feed(std::span<const float>(x).subspan(p, std::min(blockSize, total - p)));
    EXPECT_EQ(inside(a).sinceHop, 100);
    EXPECT_EQ(inside(a).envCount, 45);
    EXPECT_EQ(inside(a).chromaTick, 45 % 8);
    EXPECT_EQ(inside(a).frameTick, 45);  // the estimates come at hop 46 at 48000 Hz
    a.feed(constant(412, 0.3f));
    EXPECT_EQ(inside(a).frameTick, 0);
  }
}

TEST(Analyzer, EstimateCadenceIsAWholeNumberOfHops) {
  struct Case {
    double rate;
    std::int64_t every;
  };
  for (const Case c : {Case{48000, 46}, Case{44100, 43}, Case{8000, 7}, Case{384000, 375}}) {
    SCOPED_TRACE(c.rate);
    Analyzer a = Analyzer(c.rate);
    a.feed(constant(static_cast<std::size_t>(512 * (c.every - 1)), 0.2f));
    EXPECT_EQ(inside(a).frameTick, c.every - 1);
    a.feed(constant(512, 0.2f));
    EXPECT_EQ(inside(a).frameTick, 0);
  }
}

TEST(Analyzer, ResetKeepsLevelAndSilenceAndAdvancesTheGeneration) {
  Analyzer a = Analyzer(48000);
  a.feed(constant(512 * 3, 0.2f));
  a.feed(constant(512 * 2 + 17, 0.0f));
  const float rms = a.reading().RMS;
  const double silent = a.reading().SilentSeconds;
  ASSERT_GT(silent, 0.0);
  a.reset();
  EXPECT_EQ(a.reading().Generation, 2);
  EXPECT_EQ(a.reading().RMS, rms);
  EXPECT_EQ(a.reading().SilentSeconds, silent);
  EXPECT_EQ(inside(a).silentHops, 2);
  EXPECT_EQ(inside(a).envCount, 0);
  EXPECT_EQ(inside(a).envPos, 0);
  EXPECT_EQ(inside(a).sinceHop, 0);  // the incomplete hop is gone with the history
  EXPECT_TRUE(
      std::all_of(inside(a).hist.begin(), inside(a).hist.end(), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(
      std::all_of(inside(a).env.begin(), inside(a).env.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(inside(a).env.size(), 1125u);
}

// A capture stream that ended after a long silence is carried over to the next
// one: at the same rate the analysis itself goes on; at another rate a new
// stream analyzer shows the same reading and the same silence.
TEST(Analyzer, CarryOnKeepsTheAnalysisAtTheSameRateAndTheReadingAtAnother) {
  struct Case {
    double from, to;
    bool same;
  };
  for (const Case c : {Case{48000, 48000, true}, Case{96000, 96000, true},
                       Case{44100, 48000, false}, Case{48000, 96000, false}}) {
    SCOPED_TRACE(std::to_string(c.from) + " Hz to " + std::to_string(c.to) + " Hz");
    Analyzer a = Analyzer::forStream(c.from);
    a.feed(constant(static_cast<std::size_t>(c.from), 0.25f));
    inside(a).Key = KeyResult{9, true, 0, false, 0.7};
    inside(a).BPM = BPMResult{128, true, 0.9};
    inside(a).Chroma[9] = 3.0;
    inside(a).HasTuning = true;
    inside(a).TuningCents = -4.5;
    inside(a).TuningConf = 0.8;
    a.feed(constant(static_cast<std::size_t>(c.from * 3), 0.0f));
    const Reading before = a.reading();
    const std::int64_t hops = a.hops();
    ASSERT_GT(before.SilentSeconds, 2.9);

    const Analyzer b = Analyzer::carryOn(std::move(a), c.to);
    const Reading after = b.reading();
    EXPECT_EQ(b.streamRate(), c.to);
    EXPECT_EQ(after.Key, before.Key);
    EXPECT_EQ(after.BPM, before.BPM);
    EXPECT_EQ(after.Chroma, before.Chroma);
    EXPECT_EQ(after.HasTuning, before.HasTuning);
    EXPECT_EQ(after.TuningCents, before.TuningCents);
    EXPECT_EQ(after.TuningConf, before.TuningConf);
    EXPECT_EQ(after.RMS, before.RMS);
    if (c.same) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(b.hops(), hops);
    } else {
      EXPECT_EQ(after.Generation, 1);
      EXPECT_NEAR(after.SilentSeconds, before.SilentSeconds, 0.5 / b.hopsPerSecond());
    }
  }
}

}  // namespace
}  // namespace tavrin
