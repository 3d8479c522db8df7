#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/constants.h"
#include "analysis/key.h"
#include "analysis/support/alloc_counter.h"
#include "analysis/support/analyzer_probe.h"

namespace tavrin {
namespace {

using Vec = std::array<double, 12>;

// The profile laid out with its tonic at pitch class t.
Vec rotatedTo(const Vec& profile, std::size_t t) {
  Vec out{};
  for (std::size_t l = 0; l < 12; ++l) out[(t + l) % 12] = profile[l];
  return out;
}

// The chroma seen from tonic t, as the estimator correlates it.
Vec seenFrom(const Vec& chroma, std::size_t t) {
  Vec out{};
  for (std::size_t l = 0; l < 12; ++l) out[l] = chroma[(t + l) % 12];
  return out;
}

Vec notes(std::initializer_list<std::size_t> classes) {
  Vec out{};
  for (auto q : classes) out[q] = 1.0;
  return out;
}

// What the key estimate leaves in the record: a new key, or the previous one
// when the chroma says too little.
std::optional<KeyResult> estimate(const Vec& chroma,
                                  std::optional<KeyResult> previous = std::nullopt) {
  const std::optional<KeyResult> k = keyFromChroma(chroma);
  return k ? k : previous;
}

TEST(Pearson, KnownCorrelations) {
  struct Case {
    const char* name;
    Vec a, b;
    double r;
  };
  Vec scaledMajor{}, negMajor{};
  for (std::size_t i = 0; i < 12; ++i) {
    scaledMajor[i] = 7.0 + 3.0 * majorProfile[i];
    negMajor[i] = 10.0 - 2.0 * majorProfile[i];
  }
  const Vec flat{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const Vec ceg = notes({0, 4, 7});
  const Case cases[] = {
      {"itself", majorProfile, majorProfile, 1.0},
      {"scaled and shifted", majorProfile, scaledMajor, 1.0},
      {"mirrored", majorProfile, negMajor, -1.0},
      {"constant first", flat, majorProfile, 0.0},
      {"constant second", majorProfile, flat, 0.0},
      {"both zero", Vec{}, Vec{}, 0.0},
      {"C E G as C major", ceg, majorProfile, 0.833782800312226},
      {"C E G as E minor", seenFrom(ceg, 4), minorProfile, 0.7602482032427829},
      {"relative minor of G", seenFrom(rotatedTo(majorProfile, 7), 4), minorProfile,
       0.6496481389559896},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double r = pearson(c.a, c.b);
    EXPECT_NEAR(r, c.r, 1e-12);
    EXPECT_NEAR(pearson(c.b, c.a), r, 1e-15);
  }
}

TEST(EstimateKey, ChromaVectorsGiveTheirKeys) {
  struct Case {
    const char* name;
    Vec chroma;
    KeyResult want;
  };
  const Case cases[] = {
      // A perfect profile: r = 1 against 0.6496 for the relative key, so the
      // confidence formula gives 2.5 and is held at 1.
      {"G major profile", rotatedTo(majorProfile, 7), {7, false, 4, true, 1.0}},
      {"A minor profile", rotatedTo(minorProfile, 9), {9, true, 0, false, 1.0}},
      // 6 × (0.8338 − 0.7602) + 0.4 × 0.8338
      {"C E G", notes({0, 4, 7}), {0, false, 4, true, 0.774720702541549}},
      {"A C E", notes({9, 0, 4}), {9, true, 0, false, 1.0}},
      // Rotational symmetry ties candidates exactly: the earlier one in the
      // order C major, C minor, C# major … wins.
      {"flat",
       Vec{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {0, false, 0, true, 0.0}},
      {"augmented C E G#", notes({0, 4, 8}), {0, false, 4, false, 0.16287141407652253}},
      {"diminished seventh on C", notes({0, 3, 6, 9}), {0, true, 3, true, 0.12877380065070806}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every estimate replaces the key there was.
    const auto got = estimate(c.chroma, KeyResult{11, true, 11, true, 0.5});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Tonic, c.want.Tonic);
    EXPECT_EQ(got->Minor, c.want.Minor);
    EXPECT_EQ(got->AltTonic, c.want.AltTonic);
    EXPECT_EQ(got->AltMinor, c.want.AltMinor);
    EXPECT_NEAR(got->Conf, c.want.Conf, 1e-9);
  }
}

TEST(EstimateKey, EveryProfileRotationIsFoundWithItsRelativeKey) {
  for (std::size_t t = 0; t < 12; ++t) {
    for (bool minor : {false, true}) {
      SCOPED_TRACE(testing::Message() << "tonic " << t << (minor ? " minor" : " major"));
      const auto got = estimate(rotatedTo(minor ? minorProfile : majorProfile, t));
      ASSERT_TRUE(got.has_value());
      const auto ti = static_cast<std::int64_t>(t);
      // The relative key is three semitones up from a minor tonic, nine from a major one.
      const KeyResult want{ti, minor, (ti + (minor ? 3 : 9)) % 12, !minor, 1.0};
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(EstimateKey, TooLittleChromaKeepsTheKeyThereWas) {
  const KeyResult old{5, true, 8, false, 0.25};
  struct Case {
    const char* name;
    Vec chroma;
    std::optional<KeyResult> before;
    bool keeps;
  };
  Vec justUnder = notes({0, 4, 7});
  for (auto& v : justUnder) v *= 0.333;  // total 0.999
  Vec withNaN = notes({0, 4, 7});
  withNaN[2] = std::nan("");
  const Case cases[] = {
      {"total 0.999, no key yet", justUnder, std::nullopt, true},
      {"total 0.999, a key", justUnder, old, true},
      {"all zero", Vec{}, old, true},
      {"NaN in the chroma", withNaN, old, true},
      {"total exactly 1", notes({9}), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = estimate(c.chroma, c.before);
    if (c.keeps) {
      EXPECT_EQ(got, c.before);
    } else {
      EXPECT_TRUE(got.has_value());
    }
  }
}

TEST(EstimateKey, AllocatesNothing) {
  const Vec chroma = notes({0, 4, 7});
  std::optional<KeyResult> k;
  const long before = testsupport::allocationCount();
  for (int i = 0; i < 10; ++i) k = keyFromChroma(chroma);
  EXPECT_EQ(testsupport::allocationCount(), before);
  EXPECT_TRUE(k.has_value());
}

TEST(EstimateKey, TheAnalyzerReplacesItsKeyOnlyWhenThereIsOne) {
  const KeyResult old{5, true, 8, false, 0.25};
  struct Case {
    const char* name;
    Vec chroma;
    std::optional<KeyResult> want;
  };
  Vec justUnder = notes({0, 4, 7});
  for (auto& v : justUnder) v *= 0.333;
  const Case cases[] = {
      {"C E G", notes({0, 4, 7}), keyFromChroma(notes({0, 4, 7}))},
      {"total 0.999", justUnder, old},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written into the record: fed audio never gets here. Every contributing
    // chroma step adds a total of 1 and decays the rest, so once a key is known
    // the total stays at 1 or more until a reset forgets both.
    Analyzer a = Analyzer(48000);
    inside(a).Chroma = c.chroma;
    inside(a).Key = old;
    inside(a).estimateKey();
    EXPECT_EQ(a.reading().Key, c.want);
  }
}

TEST(EstimateKey, ChordThroughTheEngineGivesItsKeyAtTheFirstKeyStep) {
  // At 48 kHz chroma steps run at hops 8, 16, … and the first key step at hop
  // int(93.75 × 0.5) = 46, after five contributing chroma steps.
  const double sr = 48000;
  const double freqs[] = {261.63, 329.63, 392.0};  // C4 E4 G4
  Analyzer a = Analyzer(sr);
  std::int64_t n = 0;
  std::vector<float> hop(512);
  for (int h = 1; h <= 46; ++h) {
    for (auto& v : hop) {
      double s = 0;
      for (double f : freqs) s += std::sin(kTwoPi * f * static_cast<double>(n) / sr);
      v = static_cast<float>(0.3 * s);
      ++n;
    }
    a.feed(hop);
    if (h < 46) {
      ASSERT_FALSE(a.reading().Key.has_value()) << "hop " << h;
    }
  }
  ASSERT_TRUE(a.reading().Key.has_value());
  EXPECT_EQ(a.reading().Key->Tonic, 0);
  EXPECT_FALSE(a.reading().Key->Minor);
  EXPECT_EQ(a.reading().Key->AltTonic, 4);
  EXPECT_TRUE(a.reading().Key->AltMinor);
  EXPECT_GT(a.reading().Key->Conf, 0.5);
}

}  // namespace
}  // namespace tavrin
