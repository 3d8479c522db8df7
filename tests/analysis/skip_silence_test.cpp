// skipSilence: after a silence longer than the history, counting hops of silence
// leaves the analyzer exactly as feeding them as zeros would, and the music that
// follows is read the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/support/analyzer_probe.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

// A kick on every beat at 120 BPM under an A minor chord, over a faint floor.
std::vector<float> music(double sr, double seconds) {
  ClickSpec spec;
  spec.rate = sr;
  spec.seconds = seconds;
  spec.bpm = 120;
  spec.kickHz = 60;
  spec.click = 0;
  spec.chords = {{220.0, 261.63, 329.63}};
  spec.seed = 5;
  return clickMusic(spec);
}

void feed(Analyzer& a, std::span<const float> x, std::size_t block) {
  for (std::size_t pos = 0; pos < x.size(); pos += block)
    a.feed(x.subspan(pos, std::min(block, x.size() - pos)));
}

void feedZeros(Analyzer& a, std::int64_t n) {
  const std::vector<float> zeros(4096, 0.0f);
  while (n > 0) {
    const std::int64_t k = std::min<std::int64_t>(n, 4096);
    a.feed(std::span<const float>(zeros.data(), static_cast<std::size_t>(k)));
    n -= k;
  }
}

void expectSameState(const Analyzer& fed, const Analyzer& skipped) {
  EXPECT_EQ(inside(fed).silentHops, inside(skipped).silentHops);
  EXPECT_EQ(fed.reading().SilentSeconds, skipped.reading().SilentSeconds);
  EXPECT_EQ(inside(fed).sinceHop, inside(skipped).sinceHop);
  EXPECT_EQ(inside(fed).chromaTick, inside(skipped).chromaTick);
  EXPECT_EQ(inside(fed).frameTick, inside(skipped).frameTick);
  EXPECT_EQ(fed.reading().RMS, skipped.reading().RMS);
  EXPECT_EQ(fed.reading().Key, skipped.reading().Key);
  EXPECT_EQ(fed.reading().BPM, skipped.reading().BPM);
  EXPECT_EQ(fed.reading().Chroma, skipped.reading().Chroma);
  EXPECT_EQ(fed.reading().HasTuning, skipped.reading().HasTuning);
  EXPECT_EQ(fed.reading().TuningCents, skipped.reading().TuningCents);
  EXPECT_EQ(fed.reading().TuningConf, skipped.reading().TuningConf);
  EXPECT_EQ(fed.reading().Generation, skipped.reading().Generation);
  EXPECT_EQ(inside(fed).env, inside(skipped).env);
  EXPECT_EQ(inside(fed).envPos, inside(skipped).envPos);
  EXPECT_EQ(inside(fed).envCount, inside(skipped).envCount);
  EXPECT_EQ(inside(fed).hist, inside(skipped).hist);
  EXPECT_EQ(inside(fed).tempoVotes, inside(skipped).tempoVotes);
  EXPECT_EQ(inside(fed).tempoWinner, inside(skipped).tempoWinner);
}

struct SkipCase {
  const char* name;
  double rate;
  std::int64_t hops;  // counted after 3 s of fed zeros
};

class SkipSilence : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipSilence, IsExactlyFeedingThatManyHopsOfZeros) {
  const SkipCase& c = GetParam();
  const std::vector<float> before = music(c.rate, 8.0);
  const std::vector<float> after = music(c.rate, 7.0);
  // 3 s of zeros and a part of a hop, so hops do not fall on block edges.
  const auto lead = static_cast<std::int64_t>(3.0 * c.rate) + 300;

  Analyzer fed = Analyzer(c.rate);
  Analyzer skipped = Analyzer(c.rate);
  for (Analyzer* a : {&fed, &skipped}) {
    feed(*a, before, 441);
    feedZeros(*a, lead);
  }
  ASSERT_TRUE(fed.reading().Key.has_value());
  ASSERT_TRUE(fed.reading().BPM.has_value());
  feedZeros(fed, c.hops * 512);
  skipped.skipSilence(c.hops);
  expectSameState(fed, skipped);

  // The music that follows starts afresh in both and is read alike.
  feed(fed, after, 441);
  feed(skipped, after, 441);
  EXPECT_EQ(fed.reading().Generation, 2);
  expectSameState(fed, skipped);
}

INSTANTIATE_TEST_SUITE_P(Table, SkipSilence,
                         ::testing::Values(SkipCase{"OneHopAt48kHz", 48000, 1},
                                           SkipCase{"SevenHopsAt44k1", 44100, 7},
                                           SkipCase{"NotAWholeEstimatePeriodAt8kHz", 8000, 1001},
                                           SkipCase{"AMinuteAt48kHz", 48000, 5625},
                                           SkipCase{"HalfAMinuteAt192kHz", 192000, 11251}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SkipSilenceCounts, NothingForNoHops) {
  Analyzer a = Analyzer(48000);
  feedZeros(a, 48000 * 3);
  const Analyzer before = a;
  a.skipSilence(0);
  a.skipSilence(-5);
  expectSameState(before, a);
}

}  // namespace
}  // namespace tavrin
