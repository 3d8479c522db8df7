// The front stage for high-rate devices: which factor, what the low-pass lets
// through and what it stops, outputs independent of how the stream is cut, and
// an analyzer that is the plain engine at every rate up to 48 kHz.
#include "analysis/decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/simd.h"
#include "analysis/support/analyzer_probe.h"

namespace tavrin {
namespace {

constexpr double kTwoPi = 6.283185307179586;

std::vector<float> sine(double rate, double hz, double seconds, double amp) {
  std::vector<float> x(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(amp * std::sin(kTwoPi * hz * static_cast<double>(i) / rate));
  return x;
}

std::vector<float> decimate(Decimator& d, std::span<const float> x, std::size_t block) {
  std::vector<float> out;
  std::vector<float> piece(d.maxOutputs(block));
  for (std::size_t pos = 0; pos < x.size(); pos += block) {
    const std::size_t k = std::min(block, x.size() - pos);
    const std::size_t got = d.process(x.subspan(pos, k), piece);
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return out;
}

double rms(std::span<const float> x) {
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  return std::sqrt(s / static_cast<double>(x.size()));
}

// The smallest whole factor to 48 kHz or below, but a power of two where one
// lands on 44.1 kHz or more: each family's rates come down to its base rate.
TEST(Decimator, FactorToTheBaseRateOrTheSmallestToAtMost48kHz) {
  struct Case {
    double rate;
    std::int64_t factor;
  };
  for (const Case c :
       {Case{8000, 1}, Case{44100, 1}, Case{48000, 1}, Case{48001, 2}, Case{64000, 2},
        Case{88200, 2}, Case{96000, 2}, Case{96001, 3}, Case{132300, 3}, Case{144000, 3},
        Case{176400, 4}, Case{192000, 4}, Case{256000, 6}, Case{288000, 6}, Case{352800, 8},
        Case{384000, 8}, Case{705600, 16}, Case{768000, 16}}) {
    EXPECT_EQ(decimationFactor(c.rate), c.factor) << c.rate;
    const Analyzer a = Analyzer::forStream(c.rate);
    EXPECT_EQ(inside(a).front.factor(), c.factor) << c.rate;
    EXPECT_EQ(inside(a).sr, c.rate / static_cast<double>(c.factor)) << c.rate;
  }
}

// The whole low-pass, read back from the outputs as an impulse response (an
// impulse at each of the factor's phases gives every factor-th coefficient), is
// symmetric about a whole sample and has unit gain at 0 Hz: linear phase, so
// onsets keep their shape and every frequency the same delay.
TEST(Decimator, LinearPhaseWithUnitGain) {
  for (double rate : {88200.0, 96000.0, 132300.0, 144000.0, 176400.0, 192000.0, 288000.0, 352800.0,
                      384000.0, 705600.0, 768000.0}) {
    const std::int64_t f = decimationFactor(rate);
    const std::size_t len = 4096;
    std::vector<double> g(len, 0.0);
    // Output j sees input i through g[f·j + f − 1 − i].
    for (std::int64_t q = 0; q < f; ++q) {
      Decimator d(f, rate);
      std::vector<float> x(len, 0.0f);
      x[static_cast<std::size_t>(q)] = 1.0f;
      const std::vector<float> y = decimate(d, x, len);
      for (std::size_t j = 0; j < y.size(); ++j) {
        const std::int64_t i = f * static_cast<std::int64_t>(j) + f - 1 - q;
        if (i >= 0 && i < static_cast<std::int64_t>(len)) g[static_cast<std::size_t>(i)] = y[j];
      }
    }
    std::size_t n = len;
    while (n > 0 && g[n - 1] == 0.0) --n;
    ASSERT_GT(n, 10u) << rate;
    ASSERT_LT(n, len / 2) << rate;  // the response ended well inside what was read
    EXPECT_NE(g[0], 0.0) << rate;
    EXPECT_EQ(n % 2, 1u) << rate << ": a whole-sample delay";
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(g[i], g[n - 1 - i], 1e-7) << rate << " coefficient " << i;
      sum += g[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-5) << rate;
  }
}

// The gain in dB of a sine of amplitude 0.5 at hz, from a least-squares fit of a
// sine at hz to the output y at outRate (the output keeps the frequency): exact
// to far better than the bounds, whatever part of a cycle y ends on.
double fittedGainDb(std::span<const float> y, double hz, double outRate) {
  double cc = 0, ss = 0, sc = 0, cy = 0, sy = 0;
  for (std::size_t j = 0; j < y.size(); ++j) {
    const double ph = kTwoPi * hz * static_cast<double>(j) / outRate;
    const double c = std::cos(ph), s = std::sin(ph);
    cc += c * c;
    ss += s * s;
    sc += s * c;
    cy += c * y[j];
    sy += s * y[j];
  }
  const double det = cc * ss - sc * sc;
  const double amp = std::hypot((cy * ss - sy * sc) / det, (sy * cc - cy * sc) / det);
  return 20 * std::log10(amp / 0.5);
}

// Where a tone at hz lands once the stream is decimated to outRate.
double foldsTo(double hz, double outRate) {
  const double a = std::fmod(hz, outRate);
  return std::min(a, outRate - a);
}

// The audible band passes unchanged; every tone that would fold into it is at
// least 88 dB down. A tone that folds above 20 kHz, where the engine does not
// look, may come through.
TEST(Decimator, PassesTheAudibleBandAndStopsWhatWouldFoldIntoIt) {
  struct Case {
    double rate;
    double hz;
    double minDb;  // gain bounds in dB
    double maxDb;
  };
  const std::vector<Case> cases = {
      {88200, 50, -0.002, 0.002},     {88200, 20000, -0.002, 0.002},
      {88200, 24100, -1000, -88},     {88200, 30000, -1000, -88},
      {96000, 1000, -0.002, 0.002},   {96000, 20000, -0.002, 0.002},
      {96000, 28000, -1000, -88},     {96000, 40000, -1000, -88},
      {192000, 50, -0.002, 0.002},    {192000, 1000, -0.002, 0.002},
      {192000, 10000, -0.002, 0.002}, {192000, 20000, -0.002, 0.002},
      {192000, 28000, -1000, -88},    {192000, 76000, -1000, -88},
      {192000, 90000, -1000, -88},    {176400, 20000, -0.002, 0.002},
      {176400, 70000, -1000, -88},    {176400, 80000, -1000, -88},
      {144000, 20000, -0.002, 0.002}, {144000, 28000, -1000, -88},
      {144000, 70000, -1000, -88},    {384000, 440, -0.002, 0.002},
      {384000, 20000, -0.002, 0.002}, {384000, 100000, -1000, -88},
      {384000, 180000, -1000, -88},   {384000, 190000, -1000, -88},
      {352800, 20000, -0.002, 0.002}, {352800, 160000, -1000, -88},
      {352800, 170000, -1000, -88},   {705600, 20000, -0.002, 0.002},
      {705600, 68000, -1000, -88},    {705600, 340000, -1000, -88},
      {768000, 440, -0.002, 0.002},   {768000, 20000, -0.002, 0.002},
      {768000, 76000, -1000, -88},    {768000, 370000, -1000, -88},
  };
  for (const Case& c : cases) {
    Decimator d(decimationFactor(c.rate), c.rate);
    const std::vector<float> x = sine(c.rate, c.hz, 0.5, 0.5);
    const std::vector<float> y = decimate(d, x, 4800);
    // Skip the filter's start-up; compare levels.
    const std::span<const float> tail = std::span<const float>(y).subspan(y.size() / 4);
    // A tone the stream passes is fitted; what it stops is measured by its level
    // (a sine at exactly half the output rate can decimate to exact zeros).
    const double outRate = c.rate / static_cast<double>(d.factor());
    const double db = c.maxDb > -1
                          ? fittedGainDb(tail, c.hz, outRate)
                          : 20 * std::log10(std::max(rms(tail), 1e-40) / (0.5 / std::sqrt(2.0)));
    EXPECT_GE(db, c.minDb) << c.rate << " Hz stream, " << c.hz << " Hz";
    EXPECT_LE(db, c.maxDb) << c.rate << " Hz stream, " << c.hz << " Hz";
  }
}

// The same, swept: every frequency of the audible band within ±0.002 dB (a
// fitted sine, so the measure itself is exact to far better), and every
// frequency above it up to half the input rate that folds into 0–20 kHz at least
// 88 dB down. Each stage of a cascade stops its own share of these, so a stage
// with wrong coefficients lets some through.
TEST(Decimator, SweptPassBandAndStopBand) {
  for (double rate : {88200.0, 96000.0, 144000.0, 176400.0, 192000.0, 288000.0, 352800.0, 384000.0,
                      705600.0, 768000.0}) {
    const std::int64_t f = decimationFactor(rate);
    const double outRate = rate / static_cast<double>(f);
    // The output of 0.2 s of a sine at hz, after the filter's start-up, from a
    // copy of one decimator designed once.
    const Decimator fresh(f, rate);
    const auto response = [&](double hz) {
      Decimator d = fresh;
      const std::vector<float> y = decimate(d, sine(rate, hz, 0.2, 0.5), 4800);
      return std::vector<float>(y.begin() + static_cast<std::ptrdiff_t>(y.size() / 4), y.end());
    };
    for (double hz = 20; hz <= 20000; hz *= 1.09) {
      const std::vector<float> y = response(hz);
      EXPECT_NEAR(fittedGainDb(y, hz, outRate), 0.0, 0.002)
          << rate << " Hz stream, " << hz << " Hz";
    }
    int folding = 0;
    // As many frequencies at every rate, so the highest rates cost no more.
    const double step = 613.7 * rate / 192000.0;
    for (double hz = 0.5 * outRate; hz < 0.5 * rate; hz += step) {
      if (foldsTo(hz, outRate) > 20000) continue;
      ++folding;
      const std::vector<float> y = response(hz);
      const double db = 20 * std::log10(std::max(rms(y), 1e-40) / (0.5 / std::sqrt(2.0)));
      EXPECT_LE(db, -88.0) << rate << " Hz stream, " << hz << " Hz";
    }
    EXPECT_GT(folding, rate < 150000 ? 5 : 25) << rate;
  }
}

TEST(Decimator, OutputDoesNotDependOnHowTheStreamIsCut) {
  for (double rate : {96000.0, 192000.0, 288000.0, 384000.0, 768000.0}) {
    const std::int64_t f = decimationFactor(rate);
    std::vector<float> x = sine(rate, 1234.5, 0.3, 0.7);
    for (std::size_t i = 0; i < x.size(); i += 997) x[i] += 0.25f;  // clicks
    Decimator ref(f, rate);
    const std::vector<float> whole = decimate(ref, x, x.size());
    EXPECT_EQ(whole.size(), x.size() / static_cast<std::size_t>(f)) << rate;
    for (std::size_t block : {1u, 3u, 4u, 441u, 3840u, 4097u, 10000u}) {
      Decimator d(f, rate);
      EXPECT_EQ(decimate(d, x, block), whole) << rate << " Hz in blocks of " << block;
    }
  }
}

// The loops run across neighbouring outputs without reordering any sum, so every
// vector level the processor has gives the same bits as the plain one.
TEST(Decimator, EveryVectorLevelGivesTheSameBits) {
  for (double rate : {88200.0, 144000.0, 176400.0, 384000.0, 705600.0}) {
    const std::int64_t f = decimationFactor(rate);
    std::vector<float> x(static_cast<std::size_t>(rate * 0.2));
    std::uint32_t seed = 9;
    for (float& v : x) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    }
    Decimator plain(f, rate, Simd::Plain);
    const std::vector<float> want = decimate(plain, x, 1920);
    for (Simd s : runnableSimd()) {
      Decimator d(f, rate, s);
      EXPECT_EQ(decimate(d, x, 1920), want) << rate << " Hz, " << simdName(s);
    }
  }
}

// Up to 48 kHz the stream analyzer is the engine itself: the same results, bit
// for bit, as an analyzer made for that rate.
TEST(Decimator, NoFrontStageUpTo48kHz) {
  for (double rate : {8000.0, 44100.0, 48000.0}) {
    Analyzer plain = Analyzer(rate);
    Analyzer stream = Analyzer::forStream(rate);
    std::vector<float> x = sine(rate, 220, 8, 0.3);
    for (std::size_t i = 0; i < x.size(); i += static_cast<std::size_t>(rate / 2)) x[i] += 0.9f;
    for (std::size_t pos = 0; pos < x.size(); pos += 480) {
      const std::span<const float> b(x.data() + pos, std::min<std::size_t>(480, x.size() - pos));
      plain.feed(b);
      stream.feed(b);
    }
    EXPECT_EQ(inside(stream).front.factor(), 1);
    EXPECT_EQ(inside(stream).env, inside(plain).env) << rate;
    EXPECT_EQ(stream.reading().Chroma, plain.reading().Chroma) << rate;
    EXPECT_EQ(inside(stream).hist, inside(plain).hist) << rate;
    EXPECT_EQ(stream.reading().Key, plain.reading().Key) << rate;
    EXPECT_EQ(stream.reading().TuningCents, plain.reading().TuningCents) << rate;
  }
}

// A reset forgets the analysis but not the stream: the front stage keeps its
// few samples, so the decimated stream runs on without a start-up ramp.
TEST(Decimator, ResetKeepsTheFrontStage) {
  const double rate = 192000;
  const std::vector<float> x = sine(rate, 440, 1, 0.3);
  Analyzer a = Analyzer::forStream(rate);
  a.feed(x);
  a.reset();
  a.feed(std::span<const float>(x).first(200));

  Decimator d(4, rate);
  std::vector<float> both(x);
  both.insert(both.end(), x.begin(), x.begin() + 200);
  const std::vector<float> y = decimate(d, both, both.size());
  ASSERT_EQ(y.size(), 48050u);
  // The history after the reset: zeros, then the 50 outputs since, continuing
  // the filter's state from before the reset.
  EXPECT_TRUE(std::all_of(inside(a).hist.begin(), inside(a).hist.end() - 50,
                          [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::equal(y.end() - 50, y.end(), inside(a).hist.end() - 50));
}

}  // namespace
}  // namespace tavrin
