// Tempo estimation: tempoFromEnvelope on envelopes drawn by hand, and the
// analyzer's estimateTempo, which lays out its envelope ring and hands the
// candidate to voteTempo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/beat_evidence.h"
#include "analysis/constants.h"
#include "analysis/support/analyzer_probe.h"
#include "analysis/tempo.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

// The envelopes below are drawn at unit height. A real beat's onsets rise by tens
// of nats, and the estimate first asks for that much beat evidence (a steady
// sound's wobble stays far below it), so the ring gets them 32 times as high: a
// power of two, which changes no value of the estimate itself but its scale.
constexpr float kOnsetScale = 32.0f;

// `values` scaled by kOnsetScale and widened, as the analyzer hands its ring over.
std::vector<double> envelope(const std::vector<float>& values) {
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] * kOnsetScale;
  return out;
}

// Hops per second and envelope length of the analyzer at `rate`.
double fpsAt(double rate) {
  return rate / static_cast<double>(kHop);
}
std::int64_t ringAt(double rate) {
  return static_cast<std::int64_t>(kEnvelopeSeconds * fpsAt(rate));
}

// The candidate of an envelope (oldest first, unscaled).
std::optional<TempoCandidate> candidate(const std::vector<float>& values, double rate,
                                        TempoScratch& scratch) {
  return tempoFromEnvelope(envelope(values), fpsAt(rate), scratch);
}
std::optional<TempoCandidate> candidate(const std::vector<float>& values, double rate = 48000) {
  TempoScratch scratch;
  return candidate(values, rate, scratch);
}

// Kick and click on every beat at 120 BPM, with a chord: a beat the engine hears.
std::vector<float> clicks(double rate, std::int64_t hops) {
  ClickSpec spec;
  spec.rate = rate;
  spec.seconds = static_cast<double>(hops * kHop) / rate + 1.0;
  std::vector<float> x = clickMusic(spec);
  x.resize(static_cast<std::size_t>(hops * kHop));
  return x;
}

// Single-hop pulses of height 1 at int(k × period), zeros between.
std::vector<float> pulses(std::int64_t n, double period) {
  std::vector<float> v(static_cast<std::size_t>(n), 0.0f);
  for (double t = 0; t < static_cast<double>(n); t += period) v[static_cast<std::size_t>(t)] = 1.0f;
  return v;
}

std::vector<float> fullPulses(double period, double rate = 48000) {
  return pulses(ringAt(rate), period);
}

// Whether b lies on the fine-search grid (half-BPM start, 0.05 steps), i.e. the
// refinement left it alone.
bool onFineGrid(double b) {
  return std::fabs(b * 20.0 - std::round(b * 20.0)) < 1e-9;
}

TEST(Tempo, NeedsFiveSecondsOfEnvelope) {
  struct Case {
    double rate;
    std::int64_t n;
    bool voted;
  };
  const Case cases[] = {
      {48000, 468, false},
      {48000, 469, true},  // 5 × 93.75 = 468.75
      {44100, 430, false},
      {44100, 431, true},  // 5 × 86.13 = 430.66
  };
  for (const Case& c : cases) {
    EXPECT_EQ(candidate(pulses(c.n, 47), c.rate).has_value(), c.voted)
        << c.rate << " Hz, " << c.n << " values";
    // The analyzer asks the same of its envelope: silence first (not part of
    // the envelope), so that the eleventh estimate sees exactly n values of
    // beat; the earlier ones see fewer still.
    const auto every = static_cast<std::int64_t>(fpsAt(c.rate) * 0.5);
    const std::int64_t silent = 11 * every - c.n;
    Analyzer a = Analyzer(c.rate);
    a.feed(std::vector<float>(static_cast<std::size_t>(silent * kHop), 0.0f));
    a.feed(clicks(c.rate, c.n));
    ASSERT_EQ(inside(a).envCount, c.n);
    EXPECT_EQ(inside(a).tempoRecent.size(), c.voted ? 1u : 0u)
        << c.rate << " Hz, " << c.n << " values in the envelope";
  }
}

TEST(Tempo, PendingSilenceKeepsThePreviousTempo) {
  // Beat up to the hop before the 14th estimate; that estimate's own hop is
  // silent or not. A silent one keeps the tempo and votes for nothing.
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent hop" : "loud hop");
    const std::vector<float> beat = clicks(48000, 14 * 46);
    Analyzer a = Analyzer(48000);
    a.feed(std::span<const float>(beat).first(beat.size() - 512));
    ASSERT_TRUE(a.reading().BPM.has_value());
    const BPMResult before = *a.reading().BPM;
    const std::size_t votes = inside(a).tempoRecent.size();
    ASSERT_GT(votes, 0u);
    if (silent) {
      a.feed(std::vector<float>(512, 0.0f));
      EXPECT_EQ(*a.reading().BPM, before);
      EXPECT_EQ(inside(a).tempoRecent.size(), votes);
    } else {
      a.feed(std::span<const float>(beat).last(512));
      EXPECT_EQ(inside(a).tempoRecent.size(), votes + 1);
    }
  }
}

TEST(Tempo, TheRingIsLaidOutOldestFirstWhereverItWraps) {
  // A ring of 10 holding its own indices; the next write would go to `pos`.
  struct Case {
    std::int64_t pos, count;
    std::vector<double> want;
  };
  const Case cases[] = {
      {4, 4, {0, 1, 2, 3}},                     // not yet wrapped
      {4, 6, {8, 9, 0, 1, 2, 3}},               // across the end
      {0, 3, {7, 8, 9}},                        // ends at the last slot
      {7, 10, {7, 8, 9, 0, 1, 2, 3, 4, 5, 6}},  // full: the oldest is at pos
      {0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {5, 0, {}},
  };
  std::vector<float> ring(10);
  for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<float>(i);
  for (const auto& c : cases) {
    std::vector<double> out(12, -1.0);
    ringOldestFirst(ring, c.pos, c.count, out);
    std::vector<double> want = c.want;
    want.resize(12, -1.0);  // nothing past count is written
    EXPECT_EQ(out, want) << "pos " << c.pos << ", count " << c.count;
  }
}

TEST(Tempo, EnvelopeThatNeverRisesAboveItsMeanGivesNoCandidate) {
  for (float level : {0.0f, 0.7f, 3.0f})
    EXPECT_FALSE(
        candidate(std::vector<float>(static_cast<std::size_t>(ringAt(48000)), level)).has_value())
        << "constant " << level;
}

TEST(Tempo, PulsesEvery47HopsGiveTheIntegerPeriodExactly) {
  // The fine search lands on the 0.05 grid; the fit through the correlation
  // peaks recovers the period of exactly 47 hops.
  const auto c = candidate(fullPulses(47));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->bpm, 60 * 93.75 / 47);
  EXPECT_GT(c->conf, 0.9);
  EXPECT_LE(c->conf, 1.0);
}

TEST(Tempo, PulsesAt180BpmReadAsTheSlowerOctave) {
  // Every 31.25 hops: the combs of 90 and 180 BPM fit about equally and the
  // prior (0.90 against 0.81) prefers 90.
  const auto c = candidate(fullPulses(31.25));
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(c->bpm, 90.0, 0.5);
}

TEST(Tempo, PriorPrefersTheOctaveNearest120) {
  // Accents every 90 hops (62.5 BPM) with weak off-beats: every beat of the
  // 62.5 BPM comb hits an accent, only every other one of the 125 BPM comb does,
  // so without the prior the slow reading would win (1.04 against 0.72); the
  // prior (0.59 against 1.0) turns that round.
  std::vector<float> v(static_cast<std::size_t>(ringAt(48000)), 0.0f);
  for (std::size_t i = 0; i < v.size(); i += 45) v[i] = (i % 90 == 0) ? 1.0f : 0.2f;
  const auto c = candidate(v);
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(c->bpm, 125.0, 1e-9);
}

TEST(Tempo, ThreeToTwoTestOnlyWhenTheFasterTempoStaysWithin200) {
  // Accents every 42 hops on a grid of weaker pulses every 14: the accent tempo
  // wins the coarse search, and its 1.5× tempo (a 28-hop beat) fits nearly as
  // well while its half-beat (14 hops) correlates far more than the accent's
  // (21 hops, between pulses). At 44100 Hz the accent tempo is 123.0 BPM and the
  // test takes 184.6; at 48000 Hz it is 133.9 BPM, 1.5× would be 200.9, so the
  // test is not made.
  struct Case {
    double rate;
    double expected;
  };
  const Case cases[] = {{44100, 60 * 86.1328125 / 28}, {48000, 60 * 93.75 / 42}};
  for (const Case& c : cases) {
    std::vector<float> v(static_cast<std::size_t>(ringAt(c.rate)), 0.0f);
    for (std::size_t i = 0; i < v.size(); i += 14) v[i] = (i % 42 == 0) ? 1.0f : 0.6f;
    const auto got = candidate(v, c.rate);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->bpm, c.expected, 0.05) << c.rate << " Hz";
  }
}

TEST(Tempo, RefinementMovingOneBpmOrMoreIsDiscarded) {
  // A tempo change inside the window: 6 s of beats every 46 hops (122.3 BPM),
  // then beats every 45 hops (125 BPM). The fine search settles on 125.0; the
  // fit through 12 beat multiples averages both halves to about 124.0, which is
  // too far, so the grid value is handed over untouched.
  std::vector<float> v(static_cast<std::size_t>(ringAt(48000)), 0.0f);
  const std::size_t half = v.size() / 2;
  for (std::size_t t = 0; t < v.size(); t += (t < half ? 46 : 45)) v[t] = 1.0f;
  const auto c = candidate(v);
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(c->bpm, 125.0, 1e-9);
  EXPECT_TRUE(onFineGrid(c->bpm));
}

TEST(Tempo, CachedCorrelationsAreMeansOfTheOverlappingProducts) {
  // r(k) = (y[k]·y[0] + y[k+1]·y[1] + …) / (n − k), summed first index up, for
  // every lag the call used; checked bit for bit against a plain loop over the
  // detrended envelope the call left behind, at every vector level.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> v(1000);
  for (float& x : v) x = u(rng) > 0.9f ? u(rng) * 4.0f : u(rng) * 0.3f;

  for (Simd level : {Simd::Plain, Simd::Sse2, Simd::Avx2}) {
    if (!simdRunnable(level)) continue;
    SCOPED_TRACE(simdName(level));
    TempoScratch scratch(static_cast<std::size_t>(ringAt(48000)));  // room beyond the envelope
    ASSERT_TRUE(tempoFromEnvelope(envelope(v), fpsAt(48000), scratch, level).has_value());

    const auto n = static_cast<std::int64_t>(v.size());
    int checked = 0;
    for (std::int64_t k = 0; k < n; ++k) {
      if (!scratch.lagHave[static_cast<std::size_t>(k)]) continue;
      double sum = 0.0;
      for (std::int64_t i = 0; i + k < n; ++i)
        sum += scratch.y[static_cast<std::size_t>(i + k)] * scratch.y[static_cast<std::size_t>(i)];
      EXPECT_EQ(scratch.lagVal[static_cast<std::size_t>(k)], sum / static_cast<double>(n - k))
          << "lag " << k;
      ++checked;
    }
    EXPECT_GT(checked, 300);  // the comb alone reaches every lag up to 4 s
    for (std::int64_t k = n; k < static_cast<std::int64_t>(scratch.lagHave.size()); ++k)
      EXPECT_FALSE(scratch.lagHave[static_cast<std::size_t>(k)])
          << "lag " << k << " is out of range";
  }
}

TEST(Tempo, EveryCallStartsWithAnEmptyLagCache) {
  // A different envelope with the same working arrays must give what fresh ones
  // give: correlations of the previous call are stale.
  TempoScratch warm;
  ASSERT_TRUE(candidate(fullPulses(40), 48000, warm).has_value());
  const auto again = candidate(fullPulses(47), 48000, warm);
  const auto first = candidate(fullPulses(47));
  ASSERT_TRUE(again.has_value() && first.has_value());
  EXPECT_EQ(*again, *first);
}

TEST(Tempo, CandidatesStayInRangeForAnyEnvelope) {
  // Noise, sparse spikes and bursts at the rates the engine accepts: whatever the
  // envelope, a candidate lies strictly between 58 and 202 with conf in [0, 1].
  // Even noise is steady wobble whose peaks need not stand out enough to count as
  // a beat, nor need every random burst: so twice as many envelopes as candidates
  // are needed, and at least 57 candidates are checked.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  int estimated = 0;
  for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 384000.0}) {
    const auto len = ringAt(rate);
    const auto minN = static_cast<std::int64_t>(std::ceil(5 * fpsAt(rate)));
    for (int trial = 0; trial < 24; ++trial) {
      const std::int64_t n = trial % 2 ? len : minN + trial * (len - minN) / 24;
      std::vector<float> v(static_cast<std::size_t>(n));
      for (float& x : v) {
        const float r = u(rng);
        x = trial % 3 == 0   ? r
            : trial % 3 == 1 ? (r > 0.97f ? 5.0f * r : 0.0f)
                             : r * r * r * r * 20.0f;
      }
      TempoScratch work;
      const auto c = candidate(v, rate, work);
      // A candidate exactly when the envelope shows a beat (a few sparse random
      // spikes may not).
      std::vector<double> sums(static_cast<std::size_t>(n));
      const bool beat = showsBeat({work.y.data(), static_cast<std::size_t>(n)}, fpsAt(rate), sums);
      ASSERT_EQ(c.has_value(), beat) << rate << " Hz, trial " << trial;
      if (!c) continue;
      ++estimated;
      EXPECT_GT(c->bpm, 58.0);
      EXPECT_LT(c->bpm, 202.0);
      EXPECT_GE(c->conf, 0.0);
      EXPECT_LE(c->conf, 1.0);
    }
  }
  EXPECT_GE(estimated, 57);  // of 120
}

}  // namespace
}  // namespace tavrin
