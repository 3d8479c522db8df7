// The beat-evidence test in front of the tempo estimate: flutter and wobble,
// however busy, stay under the threshold; a beat of real onset height is far
// above it; the measure scales with the envelope and needs no allocation. A
// wobble wide enough to pass the evidence still shows no beat: its peaks do not
// stand out from its own floor.
#include "analysis/beat_evidence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tavrin {
namespace {

constexpr double kFps44 = 44100.0 / 512;  // K = 9 hops of 0.1 s
constexpr double kFps96 = 96000.0 / 512;  // K = 19

double evidence(const std::vector<double>& y, double fps) {
  std::vector<double> scratch(y.size());
  return beatEvidence(y, fps, scratch);
}

std::vector<double> pulses(std::size_t n, std::size_t every, double height) {
  std::vector<double> y(n, 0.0);
  for (std::size_t i = 0; i < n; i += every) y[i] = height;
  return y;
}

TEST(BeatEvidence, SeparatesWobbleFromBeats) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> noise(1033);
  for (double& v : noise) v = u(rng);  // a busy, random envelope of up to 1 nat a hop
  std::vector<double> flutter(1033);
  for (std::size_t i = 0; i < flutter.size(); ++i)
    flutter[i] = i % 2 ? 2.0 : 0.0;  // 2 nats every other hop

  struct Case {
    const char* name;
    std::vector<double> y;
    double fps;
    double lo, hi;  // expected range of the evidence
  };
  const std::vector<Case> cases = {
      {"silence of the envelope", std::vector<double>(1033, 0.0), kFps44, 0.0, 0.0},
      {"shorter than one window", std::vector<double>(5, 9.0), kFps44, 0.0, 0.0},
      {"random wobble", noise, kFps44, 0.0, 3.0},
      {"fast flutter", flutter, kFps44, 0.0, 3.0},
      // One 20-nat onset a beat at 120 BPM: the sums over 9 hops hold it whole.
      {"a beat at 120 BPM, 44.1 kHz", pulses(1033, 43, 20.0), kFps44, 20.0, 20.0},
      // The same beat at 96 kHz: the same rise, judged against a floor of 19 hops.
      {"a beat at 120 BPM, 96 kHz", pulses(2250, 94, 20.0), kFps96, 20.0 * 3 / std::sqrt(19.0),
       20.0 * 3 / std::sqrt(19.0)},
      {"a beat under random wobble",
       [&] {
         std::vector<double> y = noise;
         for (std::size_t i = 0; i < y.size(); i += 43) y[i] += 20.0;
         return y;
       }(),
       kFps44, 15.0, 25.0},
  };
  for (const Case& c : cases) {
    const double e = evidence(c.y, c.fps);
    EXPECT_GE(e, c.lo - 1e-12) << c.name;
    EXPECT_LE(e, c.hi + 1e-12) << c.name;
    EXPECT_EQ(e >= kMinBeatEvidence, c.lo >= kMinBeatEvidence) << c.name;
  }
}

TEST(BeatEvidence, ScalesWithTheEnvelope) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(0.0, 3.0);
  std::vector<double> y(1125);
  for (double& v : y) v = u(rng);
  for (std::size_t i = 0; i < y.size(); i += 50) y[i] += 10.0;
  std::vector<double> twice(y);
  for (double& v : twice) v *= 2.0;
  EXPECT_EQ(evidence(twice, 93.75), 2.0 * evidence(y, 93.75));
}

constexpr double kFps88 = 88200.0 / 512;  // K = 17

TEST(BeatEvidence, SteadyWobbleOfAnySizeShowsNoBeat) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const auto wobble = [&](std::size_t n, double size) {
    std::vector<double> y(n);
    for (double& v : y) v = size * u(rng);
    return y;
  };
  const auto withBeat = [](std::vector<double> y, std::size_t every, double height) {
    for (std::size_t i = 0; i < y.size(); i += every) y[i] += height;
    return y;
  };
  struct Case {
    const char* name;
    std::vector<double> y;
    double fps;
    bool evidence;  // reaches kMinBeatEvidence
    bool beat;      // showsBeat
  };
  const std::vector<Case> cases = {
      // Up to 10 nats a hop, evenly: far over the evidence threshold, yet its
      // sums stay within a quarter of their floor.
      {"hard wobble, 88.2 kHz", wobble(2067, 10.0), kFps88, true, false},
      {"hard wobble, 44.1 kHz", wobble(1033, 10.0), kFps44, true, false},
      {"hard wobble, 96 kHz", wobble(2250, 10.0), kFps96, true, false},
      {"a beat at 120 BPM over soft wobble, 88.2 kHz", withBeat(wobble(2067, 1.0), 86, 20.0),
       kFps88, true, true},
      {"a beat at 120 BPM over soft wobble, 44.1 kHz", withBeat(wobble(1033, 1.0), 43, 20.0),
       kFps44, true, true},
      {"a beat on silence", pulses(2067, 86, 20.0), kFps88, true, true},
      {"soft wobble alone", wobble(2067, 1.0), kFps88, false, false},
      {"silence of the envelope", std::vector<double>(2067, 0.0), kFps88, false, false},
  };
  for (const Case& c : cases) {
    std::vector<double> scratch(c.y.size());
    EXPECT_EQ(beatEvidence(c.y, c.fps, scratch) >= kMinBeatEvidence, c.evidence) << c.name;
    EXPECT_EQ(showsBeat(c.y, c.fps, scratch), c.beat) << c.name;
    EXPECT_EQ(showsBeat(c.y, c.fps, scratch),
              beatEvidence(c.y, c.fps, scratch) >= kMinBeatEvidence &&
                  beatRelief(c.y, c.fps, scratch) >= kMinBeatRelief)
        << c.name;
  }
}

// The relief is a ratio: the same at any level of the envelope.
TEST(BeatEvidence, ReliefDoesNotDependOnLevel) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(0.0, 2.0);
  std::vector<double> y(2067);
  for (double& v : y) v = u(rng);
  for (std::size_t i = 0; i < y.size(); i += 70) y[i] += 6.0;
  std::vector<double> quarter(y);
  for (double& v : quarter) v *= 0.25;
  std::vector<double> scratch(y.size());
  const double r = beatRelief(y, kFps88, scratch);
  EXPECT_GT(r, 0.0);
  EXPECT_EQ(beatRelief(quarter, kFps88, scratch), r);
}

}  // namespace
}  // namespace tavrin
