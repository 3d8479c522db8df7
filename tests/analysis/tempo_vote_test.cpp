// Tempo voting, driven by handing candidates to voteTempo directly.
#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/support/analyzer_probe.h"

namespace tavrin {
namespace {

class TempoVote : public ::testing::Test {
 protected:
  Analyzer a = Analyzer(48000);

  // The reported tempo after the call, which must be present.
  BPMResult vote(double bpm, double conf) {
    inside(a).voteTempo(bpm, conf);
    EXPECT_TRUE(a.reading().BPM.has_value());
    return a.reading().BPM.value_or(BPMResult{});
  }
};

TEST_F(TempoVote, FirstCandidateSplitsItsWeightBetweenTwoBins) {
  const BPMResult r = vote(120.3, 0.5);
  EXPECT_NEAR(inside(a).tempoVotes[120], 0.189, 1e-12);
  EXPECT_NEAR(inside(a).tempoVotes[121], 0.081, 1e-12);
  EXPECT_EQ(inside(a).tempoWinner, 120);
  EXPECT_EQ(r.Value, 120.0);
  EXPECT_FALSE(r.Stable);
  // Share S(120) / total = (0.189 + 0.0405) / 0.27; times (0.5 + q).
  EXPECT_NEAR(r.Conf, 0.85, 1e-12);
  ASSERT_EQ(inside(a).tempoRecent.size(), 1u);
  EXPECT_EQ(inside(a).tempoRecent[0].bpm, 120.3);
  EXPECT_NEAR(inside(a).tempoRecent[0].w, 0.27, 1e-15);
}

TEST_F(TempoVote, HalfwayCandidateWinsTheLowerBinButReportsRoundedUp) {
  const BPMResult r = vote(120.5, 0.5);
  EXPECT_EQ(inside(a).tempoVotes[120], inside(a).tempoVotes[121]);
  EXPECT_EQ(inside(a).tempoWinner, 120);  // equal smoothed mass: the first bin stays
  EXPECT_EQ(r.Value, 121.0);              // halves away from zero
}

TEST_F(TempoVote, SteadyCandidatesBecomeStableAtTheSixthCall) {
  for (int call = 1; call <= 8; ++call) {
    const BPMResult r = vote(128.0, 1.0);
    EXPECT_EQ(r.Value, 128.0) << "call " << call;
    EXPECT_EQ(r.Conf, 1.0) << "call " << call;
    EXPECT_EQ(r.Stable, call >= 6) << "call " << call;
  }
}

TEST_F(TempoVote, ConsistentFractionShowsOneDecimalFromTheTenthCandidate) {
  for (int call = 1; call <= 14; ++call) {
    const BPMResult r = vote(call % 2 == 1 ? 127.6 : 127.8, 0.8);
    EXPECT_EQ(inside(a).tempoWinner, 128) << "call " << call;
    EXPECT_DOUBLE_EQ(r.Value, call < 10 ? 128.0 : 127.7) << "call " << call;
  }
}

TEST_F(TempoVote, ScatteredCandidatesStayWhole) {
  // Twelve candidates around 127.7 spread ±0.3: σ = 2 × 0.3 / √12 and 2.5 σ
  // (0.43) exceeds the 0.3 offset of the mean, so the decimal is not trusted.
  BPMResult r;
  for (int call = 0; call < 12; ++call) r = vote(call % 2 ? 128.0 : 127.4, 0.8);
  EXPECT_EQ(inside(a).tempoWinner, 128);
  EXPECT_EQ(r.Value, 128.0);
}

TEST_F(TempoVote, AgreeingDoubleTakesOverTheWinnerWithItsMass) {
  for (int i = 0; i < 40; ++i) vote(64.0, 0.9);
  ASSERT_EQ(inside(a).tempoWinner, 64);

  for (int call = 1; call <= 12; ++call) {
    const double before128 = inside(a).tempoVotes[128];
    const double fade = std::exp(-0.0125);
    const double mass64 =
        inside(a).tempoVotes[63] + inside(a).tempoVotes[64] + inside(a).tempoVotes[65];
    const BPMResult r = vote(128.2, 0.9);
    if (call < 8) {
      EXPECT_EQ(inside(a).tempoWinner, 64) << "call " << call;
      EXPECT_EQ(r.Value, 64.0) << "call " << call;
      continue;
    }
    EXPECT_EQ(inside(a).tempoWinner, 128) << "call " << call;
    if (call == 8) {
      // Bins 63 … 65 are emptied into bin 128, on top of its own new vote.
      EXPECT_EQ(inside(a).tempoVotes[63] + inside(a).tempoVotes[64] + inside(a).tempoVotes[65],
                0.0);
      EXPECT_GT(mass64, 1.0);
      EXPECT_NEAR(inside(a).tempoVotes[128], (before128 + mass64) * fade + 0.8 * (0.02 + 0.81),
                  1e-9);
    }
    EXPECT_DOUBLE_EQ(r.Value, call < 10 ? 128.0 : 128.2) << "call " << call;
  }
}

TEST_F(TempoVote, AgreeingHalfTakesOverToo) {
  for (int i = 0; i < 30; ++i) vote(150.0, 0.9);
  ASSERT_EQ(inside(a).tempoWinner, 150);
  for (int i = 0; i < 7; ++i) vote(75.2, 0.9);
  EXPECT_EQ(inside(a).tempoWinner, 150);
  vote(75.2, 0.9);  // 8 agreeing: ρ = 0.5013
  EXPECT_EQ(inside(a).tempoWinner, 75);
  EXPECT_EQ(inside(a).tempoVotes[150], 0.0);
}

TEST_F(TempoVote, RecentAgreementNeedsEightCandidatesWithinOneBpm) {
  struct Case {
    std::vector<double> bpms;
    bool agree;
    double h;
  };
  const Case cases[] = {
      {{100, 100, 100, 100, 100, 100, 100}, false, 0},
      {{100, 100, 100, 100, 100, 100, 100, 100}, true, 100},
      // Only the last 8 count.
      {{50, 100, 100, 100, 100, 100, 100, 100, 100}, true, 100},
      // Exactly 1 BPM from the mean still agrees: mean 100, values 99 and 101.
      {{99, 101, 99, 101, 99, 101, 99, 101}, true, 100},
      {{98.9, 101, 99, 101, 99, 101, 99, 101.1}, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<TempoEst> recent;
    for (double b : c.bpms) recent.push_back({b, 1.0});
    const std::optional<double> h = recentAgreement(recent);
    EXPECT_EQ(h.has_value(), c.agree) << c.bpms.size() << " values from " << c.bpms[0];
    if (c.agree && h) {
      EXPECT_DOUBLE_EQ(*h, c.h);
    }
  }
}

TEST_F(TempoVote, KeepsTheLastSixtyCandidatesWithoutAllocating) {
  const auto* storage = inside(a).tempoRecent.data();
  for (int i = 0; i < 61; ++i) vote(100.0 + 0.01 * i, 0.5);
  ASSERT_EQ(inside(a).tempoRecent.size(), 60u);
  EXPECT_EQ(inside(a).tempoRecent.front().bpm, 100.01);  // the first is gone
  EXPECT_EQ(inside(a).tempoRecent.back().bpm, 100.6);
  EXPECT_EQ(inside(a).tempoRecent.data(), storage);
  for (int i = 0; i < 100; ++i) vote(100.0, 0.5);
  EXPECT_EQ(inside(a).tempoRecent.size(), 60u);
  EXPECT_EQ(inside(a).tempoRecent.data(), storage);
}

TEST_F(TempoVote, OutOfRangeCandidatesAreRememberedButNotVoted) {
  const double outside[] = {0.5, -3.0, 400.0, 1000.0};
  for (double b : outside) {
    a.reset();
    vote(120.0, 1.0);
    const std::vector<double> before = inside(a).tempoVotes;
    inside(a).voteTempo(b, 1.0);
    ASSERT_EQ(inside(a).tempoRecent.size(), 2u);
    EXPECT_EQ(inside(a).tempoRecent.back().bpm, b);
    for (std::size_t k = 0; k < before.size(); ++k)
      EXPECT_DOUBLE_EQ(inside(a).tempoVotes[k], before[k] * std::exp(-0.0125)) << b << " bin " << k;
    EXPECT_EQ(inside(a).tempoWinner, 120);
  }
  // The lowest and highest voted candidates reach the edge bins.
  a.reset();
  inside(a).voteTempo(1.0, 1.0);
  EXPECT_GT(inside(a).tempoVotes[1], 0.0);
  inside(a).voteTempo(399.5, 1.0);
  EXPECT_GT(inside(a).tempoVotes[400], 0.0);
  EXPECT_GT(inside(a).tempoVotes[399], 0.0);
}

TEST_F(TempoVote, AgreeingOutOfRangeCandidatesMoveNothing) {
  // estimateTempo never hands these over; a caller that does must not push the
  // winner's mass past the last bin (twice 260 is 520) nor anywhere odd.
  struct Case {
    double winner;
    double agreed;
  };
  for (const Case c : {Case{260.0, 520.0}, Case{120.0, -3.0}, Case{120.0, 1e300}}) {
    a.reset();
    for (int i = 0; i < 20; ++i) vote(c.winner, 1.0);
    const auto w = static_cast<std::int64_t>(c.winner);
    ASSERT_EQ(inside(a).tempoWinner, w);
    for (int i = 0; i < 8; ++i) vote(c.agreed, 1.0);
    EXPECT_EQ(inside(a).tempoWinner, w) << c.agreed;
    EXPECT_GT(inside(a).tempoVotes[static_cast<std::size_t>(w)], 0.0) << c.agreed;
  }
}

TEST_F(TempoVote, ClearPeakElsewhereTakesOver) {
  for (int i = 0; i < 5; ++i) vote(100.0, 0.5);
  ASSERT_EQ(inside(a).tempoWinner, 100);
  int calls = 0;
  while (inside(a).tempoWinner == 100 && calls < 40) {
    vote(140.0, 1.0);
    ++calls;
  }
  EXPECT_EQ(inside(a).tempoWinner, 140);
  // Bin 100 holds about 1.30 after five votes of 0.27. One vote of 1.02 at 140
  // is not 1.25 × that; two (2.03 against 1.29) are.
  EXPECT_EQ(calls, 2);
}

TEST_F(TempoVote, ResetForgetsEverything) {
  for (int i = 0; i < 10; ++i) vote(128.0, 1.0);
  a.reset();
  EXPECT_FALSE(a.reading().BPM.has_value());
  EXPECT_EQ(inside(a).tempoWinner, 0);
  EXPECT_TRUE(inside(a).tempoRecent.empty());
  for (double v : inside(a).tempoVotes) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(vote(90.0, 1.0).Value, 90.0);
}

}  // namespace
}  // namespace tavrin
