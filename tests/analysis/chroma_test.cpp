#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/chroma.h"
#include "analysis/constants.h"
#include "analysis/support/alloc_counter.h"
#include "analysis/support/analyzer_probe.h"
#include "analysis/support/level_hops.h"

namespace tavrin {
namespace {

// Frequency of a fractional MIDI note on the A = 440 Hz grid.
double noteHz(double p) {
  return 440.0 * std::pow(2.0, (p - 69.0) / 12.0);
}

// A sum of sines that keeps its phase from one block to the next.
struct Tone {
  double sr;
  std::vector<double> freqs;
  double amp = 0.5;
  std::int64_t n = 0;
  std::vector<float> next(std::size_t count) {
    std::vector<float> out(count);
    for (auto& v : out) {
      double s = 0;
      for (double f : freqs) s += std::sin(kTwoPi * f * static_cast<double>(n) / sr);
      v = static_cast<float>(amp * s);
      ++n;
    }
    return out;
  }
};

// Feeds whole hops until `steps` more chroma hops have passed (every 8th hop).
void feedChromaSteps(Analyzer& a, Tone& t, int steps) {
  for (int h = 0; h < 8 * steps; ++h) a.feed(t.next(512));
}

// One chroma step of a fresh analyzer on a history of 8192 samples: the peaks
// of its spectrum, folded in.
Analyzer singleStep(double sr, const std::vector<float>& x) {
  Analyzer a = Analyzer(sr);
  inside(a).foldChroma(chromaPeaks(inside(a).fCh.run(x), sr, 0.0));
  return a;
}

double chromaTotal(const Analyzer& a) {
  const Reading r = a.reading();
  return std::accumulate(r.Chroma.begin(), r.Chroma.end(), 0.0);
}

// The weighted mean deviation of the tuning sums, in cents.
double sumCents(const Analyzer& a) {
  return std::atan2(inside(a).tuneIm, inside(a).tuneRe) / kTwoPi * 100.0;
}

// Everything the chroma step may change, for before/after comparisons.
struct ChromaState {
  std::array<double, 12> chroma;
  double re, im, n, cents, conf;
  bool has;
  friend bool operator==(const ChromaState&, const ChromaState&) = default;
};
ChromaState stateOf(const Analyzer& a) {
  return {a.reading().Chroma,      inside(a).tuneRe,       inside(a).tuneIm,     inside(a).tuneN,
          a.reading().TuningCents, a.reading().TuningConf, a.reading().HasTuning};
}

TEST(ChromaStep, SineGoesToItsPitchClassAtEveryRate) {
  struct Case {
    double sr, hz;
    std::size_t cls;
    double minShare;
  };
  const Case cases[] = {
      {48000, 440.0, 9, 0.99},
      {48000, 261.63, 0, 0.99},
      {44100, 440.0, 9, 0.99},
      {44100, 261.63, 0, 0.99},
      {48000, 1975.5, 11, 0.99},  // B6, near the top of the range
      {48000, 73.42, 2, 0.99},    // D2, near the bottom
      // Extreme device rates: the examined range stays inside the spectrum.
      // At 8 kHz it spans over 2000 bins, so the rounding-noise maxima take a
      // larger share; at 384 kHz the bins are 46.9 Hz wide and the note is
      // still placed.
      {8000, 440.0, 9, 0.95},
      {384000, 440.0, 9, 0.99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz rate, " << c.hz << " Hz sine");
    const Analyzer a = singleStep(c.sr, Tone{c.sr, {c.hz}}.next(8192));
    EXPECT_NEAR(chromaTotal(a), 1.0, 1e-12);  // one step adds a distribution
    EXPECT_GT(a.reading().Chroma[c.cls], c.minShare);
    // The deviation of the step, against the grid, is the sine's own.
    const double p = 12.0 * std::log2(c.hz / 440.0) + 69.0;
    EXPECT_NEAR(sumCents(a), (p - std::round(p)) * 100.0, c.sr > 100000 ? 5.0 : 1.0);
    EXPECT_EQ(inside(a).tuneN, 1.0);
    EXPECT_FALSE(a.reading().HasTuning);
    EXPECT_EQ(a.reading().TuningCents, 0.0);  // not published before the 13th step
  }
}

TEST(ChromaStep, ChromaWeighsBySquareRootTuningByMagnitude) {
  // Two tones centred on bins 75 (439.45 Hz, A, 2.2 cents flat) and 51
  // (298.83 Hz, D, 30.2 cents sharp), amplitudes 4 : 1. The chroma splits
  // 2 : 1; the tuning mean leans 4 : 1 towards the A.
  const double b = 48000.0 / 8192.0;
  const double fA = 75 * b, fD = 51 * b;
  std::vector<float> x(8192);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    x[i] = static_cast<float>(0.4 * std::sin(kTwoPi * fA * t) + 0.1 * std::sin(kTwoPi * fD * t));
  }
  const Analyzer a = singleStep(48000, x);
  EXPECT_NEAR(a.reading().Chroma[9], 2.0 / 3.0, 0.01);
  EXPECT_NEAR(a.reading().Chroma[2], 1.0 / 3.0, 0.01);

  auto angle = [](double hz) {
    const double p = 12.0 * std::log2(hz / 440.0) + 69.0;
    return (p - std::round(p)) * kTwoPi;
  };
  const double want = std::atan2(4 * std::sin(angle(fA)) + std::sin(angle(fD)),
                                 4 * std::cos(angle(fA)) + std::cos(angle(fD))) /
                      kTwoPi * 100.0;  // about +4.3 cents; square-root weights would give +8.6
  EXPECT_NEAR(sumCents(a), want, 1.0);
}

TEST(ChromaStep, QuietHopLeavesEverythingAsItWas) {
  // Build some state, then offer steps whose latest hop is below the gate but
  // above silence (so no automatic reset can interfere).
  Analyzer a = Analyzer(48000);
  Tone t{48000, {445.0}};
  feedChromaSteps(a, t, 3);
  const ChromaState before = stateOf(a);
  ASSERT_GT(before.n, 0.0);

  t.amp = 0.0027;  // RMS about 0.0019
  feedChromaSteps(a, t, 4);
  ASSERT_GT(a.reading().RMS, 0.0005f);
  ASSERT_LT(a.reading().RMS, 0.002f);
  EXPECT_EQ(stateOf(a), before);
}

TEST(ChromaStep, GateIsAtTheSinglePrecisionThreshold) {
  // Seven hops of tone, then a hop whose only non-zero sample gives it the level
  // at the gate, a hair below it, or none: the chroma step at the eighth hop
  // runs on the tone's peaks only if that last hop is loud enough.
  const auto gate = testsupport::samplesAtLevel(0.002f);
  ASSERT_NE(gate.at, 0.0f);
  ASSERT_NE(gate.below, 0.0f);
  struct Case {
    float sample;
    bool runs;
  };
  for (const Case c : {Case{gate.at, true}, Case{gate.below, false}, Case{0.0f, false}}) {
    SCOPED_TRACE(c.sample);
    Analyzer a = Analyzer(48000);
    Tone t{48000, {440.0}};
    for (int h = 0; h < 7; ++h) a.feed(t.next(512));
    ASSERT_EQ(inside(a).tuneN, 0.0);
    a.feed(testsupport::hopWithOneSample(c.sample));
    EXPECT_EQ(inside(a).tuneN, c.runs ? 1.0 : 0.0);
    EXPECT_EQ(chromaTotal(a) > 0.5, c.runs);
  }
}

TEST(ChromaStep, NoPeakInRangeChangesNothing) {
  // An all-zero spectrum has no bin strictly above its lower neighbour.
  Analyzer a = Analyzer(48000);
  Tone t{48000, {440.0}};
  feedChromaSteps(a, t, 2);
  const ChromaState before = stateOf(a);
  ASSERT_GT(before.n, 0.0);
  inside(a).foldChroma(chromaPeaks(std::vector<float>(kChromaFftSize / 2, 0.0f), 48000, 0.0));
  EXPECT_EQ(stateOf(a), before);
}

TEST(ChromaStep, TotalIsTheDecayedCountOfContributingSteps) {
  struct Case {
    double sr, decay;
  };
  // exp(−(4096/rate)/25)
  const Case cases[] = {{48000, 0.996592485466505}, {44100, 0.9962917000461411}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sr);
    Analyzer a = Analyzer(c.sr);
    Tone chord{c.sr, {261.63, 329.63, 392.0}, 0.3};
    double expect = 0, power = 1;
    for (int k = 1; k <= 20; ++k) {
      feedChromaSteps(a, chord, 1);
      expect += power;
      power *= c.decay;
      EXPECT_NEAR(chromaTotal(a), expect, 1e-9) << "after step " << k;
      EXPECT_NEAR(inside(a).tuneN, expect, 1e-9) << "after step " << k;
    }
  }
}

TEST(ChromaStep, OldStepsFadeOncePerContributingStep) {
  // Ten steps of A; then C, first below the gate for two steps (which flushes
  // A out of the history but must not decay anything), then ten loud steps:
  // what A put in has decayed exactly ten times.
  const double d = 0.996592485466505;
  Analyzer a = Analyzer(48000);
  Tone tA{48000, {440.0}};
  feedChromaSteps(a, tA, 10);
  const double aAfterA = a.reading().Chroma[9];
  Tone tC{48000, {261.63}, 0.0027};
  feedChromaSteps(a, tC, 2);
  tC.amp = 0.5;
  feedChromaSteps(a, tC, 10);
  EXPECT_NEAR(a.reading().Chroma[9], aAfterA * std::pow(d, 10), 0.02);  // d^12 would be 0.065 lower
  EXPECT_GT(a.reading().Chroma[0], 9.7);
}

TEST(ChromaStep, TuningOf445HzAppearsAtTheThirteenthStep) {
  Analyzer a = Analyzer(48000);
  Tone t{48000, {445.0}};
  // 445 Hz is 1200 × log2(445/440) = 19.56 cents sharp.
  for (int k = 1; k <= 30; ++k) {
    feedChromaSteps(a, t, 1);
    SCOPED_TRACE(k);
    EXPECT_NEAR(a.reading().TuningConf, 1.0, 1e-3);
    if (k < 13) {
      EXPECT_FALSE(a.reading().HasTuning);
      EXPECT_EQ(a.reading().TuningCents, 0.0);
      EXPECT_LT(inside(a).tuneN, 12.0);
    } else {
      EXPECT_TRUE(a.reading().HasTuning);
      EXPECT_NEAR(a.reading().TuningCents, 19.5, 0.5);
    }
  }
  EXPECT_GT(a.reading().Chroma[9], 0.99 * chromaTotal(a));  // 19.5 cents sharp is still A
}

TEST(ChromaStep, OnlyContributingStepsCountTowardsTheTuning) {
  // Twelve loud steps, a stretch of gated ones, then the thirteenth loud step.
  Analyzer a = Analyzer(48000);
  Tone t{48000, {445.0}};
  feedChromaSteps(a, t, 12);
  t.amp = 0.0027;
  feedChromaSteps(a, t, 10);
  EXPECT_FALSE(a.reading().HasTuning);
  // The first loud step after the pause still sees mostly quiet history, but it
  // is loud at its last hop and has peaks, so it counts.
  t.amp = 0.5;
  feedChromaSteps(a, t, 1);
  EXPECT_TRUE(a.reading().HasTuning);
  EXPECT_NEAR(a.reading().TuningCents, 19.5, 0.5);
}

TEST(ChromaStep, PitchClassesFollowTheTuningButTheTuningDoesNot) {
  // A sine at a fractional note; the record's tuning is pinned before the step.
  struct Case {
    double p;
    bool has;
    double cents;
    std::size_t cls;
  };
  const Case cases[] = {
      {69.55, false, 40.0, 10},                           // shift ignored until the tuning is known
      {69.55, true, 40.0, 9},                             // 69.55 − 0.40 = 69.15
      {68.45, true, -40.0, 9},                            // 68.45 + 0.40 = 68.85
      {68.45, false, -40.0, 8}, {71.55, true, 40.0, 11},  // B stays B …
      {71.55, false, 40.0, 0},  // … and wraps round to C without the shift
  };
  Fft f = Fft(kChromaFftSize);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "p " << c.p << (c.has ? " shifted " : " unshifted ") << c.cents);
    const auto x = Tone{48000, {noteHz(c.p)}}.next(8192);
    const ChromaPeaks pk = chromaPeaks(f.run(x), 48000, c.has ? c.cents / 100.0 : 0.0);
    ASSERT_GT(pk.S, 0.0);
    EXPECT_GT(pk.frame[c.cls] / pk.S, 0.99);
    // Measured against the fixed grid either way: 0.55 off means −45 cents.
    const double v = c.p - std::round(c.p);
    EXPECT_NEAR(std::atan2(pk.I, pk.R) / kTwoPi * 100.0, v * 100.0, 1.0);
  }
}

TEST(ChromaStep, TheAnalyzerShiftsByItsTuningOnceItHasOne) {
  // Twelve or thirteen steps of a tone 40 cents off A: the thirteenth publishes
  // the tuning. Then silence, until the history holds none of that tone, and
  // one step of a note 0.3 semitone to the other side of a pitch class: it is
  // counted in the class the tuning moves it to only when there is a tuning.
  struct Case {
    double cents;
    int steps;
    double p;
    std::size_t cls;
  };
  const Case cases[] = {
      {40.0, 13, 69.70, 9},   // 69.70 − 0.40 = 69.30: A …
      {40.0, 12, 69.70, 10},  // … A♯ until the tuning is known
      {-40.0, 13, 68.30, 9},  // 68.30 + 0.40 = 68.70: A …
      {-40.0, 12, 68.30, 8},  // … G♯ unshifted
      {40.0, 13, 71.70, 11},  // B stays B …
      {40.0, 12, 71.70, 0},   // … and wraps round to C without the shift
  };
  const double decay = 0.996592485466505;  // one step at 48000 Hz
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.steps << " steps at " << c.cents << " cents, p " << c.p);
    Analyzer a = Analyzer(48000);
    Tone tuning{48000, {noteHz(69.0 + c.cents / 100.0)}};
    feedChromaSteps(a, tuning, c.steps);
    ASSERT_EQ(a.reading().HasTuning, c.steps >= 13);
    if (a.reading().HasTuning) {
      ASSERT_NEAR(a.reading().TuningCents, c.cents, 1.0);
    }
    Tone silence{48000, {}};
    feedChromaSteps(a, silence, 2);
    const auto before = a.reading().Chroma;
    Tone note{48000, {noteHz(c.p)}};
    feedChromaSteps(a, note, 1);
    std::array<double, 12> added{};
    for (std::size_t j = 0; j < 12; ++j) added[j] = a.reading().Chroma[j] - before[j] * decay;
    EXPECT_EQ(std::max_element(added.begin(), added.end()) - added.begin(),
              static_cast<std::ptrdiff_t>(c.cls));
    EXPECT_GT(added[c.cls], 0.5);
  }
}

TEST(ChromaPeaks, SpectrumWithoutPeaksInRangeGivesNothing) {
  // Flat, rising and falling spectra have no bin strictly above its lower
  // neighbour and not below its upper one, except at the top of a rise; a rise
  // that ends above the examined range leaves none inside it.
  struct Case {
    const char* name;
    std::vector<float> mag;
  };
  std::vector<float> rising(4096), falling(4096);
  for (std::size_t k = 0; k < 4096; ++k) {
    rising[k] = static_cast<float>(k);
    falling[k] = static_cast<float>(4096 - k);
  }
  const Case cases[] = {
      {"zero", std::vector<float>(4096, 0.0f)},
      {"flat", std::vector<float>(4096, 3.0f)},
      {"rising past the range", rising},
      {"falling", falling},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChromaPeaks pk = chromaPeaks(c.mag, 48000, 0.0);
    EXPECT_EQ(pk.S, 0.0);
    EXPECT_EQ(pk.W, 0.0);
    EXPECT_EQ(pk.frame, (std::array<double, 12>{}));
  }
}

TEST(ChromaStep, BrokenSamplesLeaveTheStateFinite) {
  // A NaN or infinite sample spreads over the whole spectrum: no bin passes the
  // peak test and the step changes nothing. Huge finite samples overflow only
  // the bins round the tone, whose edges then look like peaks of infinite
  // height; those are not counted.
  struct Case {
    const char* name;
    float scale;  // the 16 hops fed are multiplied by it …
    float spike;  // … and one sample replaced by this, unless 0
    bool unchanged;
  };
  const Case cases[] = {
      {"huge sine", 1e18f, 0.0f, false},
      {"NaN sample", 1.0f, std::nanf(""), true},
      {"infinite sample", 1.0f, INFINITY, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analyzer a = Analyzer(48000);
    Tone t{48000, {440.0}};
    feedChromaSteps(a, t, 2);
    const ChromaState before = stateOf(a);
    // Two more steps, both of which see the broken sample.
    auto x = t.next(8192);
    for (auto& v : x) v *= c.scale;
    if (c.spike != 0.0f) x[100] = c.spike;
    a.feed(x);
    const Reading r = a.reading();
    for (double v : r.Chroma) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(inside(a).tuneRe) && std::isfinite(inside(a).tuneIm) &&
                std::isfinite(a.reading().TuningConf));
    if (c.unchanged) {
      EXPECT_EQ(stateOf(a), before);
    }
  }
}

TEST(ChromaStep, AllocatesNothing) {
  Analyzer a = Analyzer(48000);
  const auto x = Tone{48000, {261.63, 329.63, 392.0}, 0.3}.next(8192);
  const long before = testsupport::allocationCount();
  for (int i = 0; i < 20; ++i) inside(a).foldChroma(chromaPeaks(inside(a).fCh.run(x), 48000, 0.0));
  EXPECT_EQ(testsupport::allocationCount(), before);
  EXPECT_TRUE(a.reading().HasTuning);  // the steps did run
}

}  // namespace
}  // namespace tavrin
