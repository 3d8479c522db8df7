// The whole engine on synthesised music: a kick with a click on every beat,
// one chord per bar with a bass note, and a faint noise floor (silent hops are
// cut from the envelope, so real music never has them). Fed through feed in
// small and large blocks, at the common rates and at both ends of the range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/support/analyzer_probe.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

struct Song {
  const char* name;
  double bpm;
  std::array<std::array<int, 3>, 4> bars;  // MIDI notes of one chord per bar, repeated
  std::int64_t tonic;
  bool minor;
};

// I–IV–V–I in C major, and i–iv–V–i in A minor (with the raised G♯ of the V).
const Song kCMajor128{
    "C major at 128", 128.0, {{{60, 64, 67}, {65, 69, 72}, {67, 71, 74}, {60, 64, 67}}}, 0, false};
const Song kAMinor100{
    "A minor at 100", 100.0, {{{57, 60, 64}, {62, 65, 69}, {64, 68, 71}, {57, 60, 64}}}, 9, true};

// The song as the test-music library plays it.
std::vector<float> render(const Song& song, double sr, double seconds) {
  SongSpec spec;
  spec.bpm = song.bpm;
  for (const auto& chord : song.bars) spec.bars.emplace_back(chord.begin(), chord.end());
  spec.seed = 11;
  return songMusic(spec, sr, seconds);
}

// Feeds `x` in blocks of `block` samples (the last one shorter).
void feedBlocks(Analyzer& a, std::span<const float> x, std::size_t block) {
  for (std::size_t pos = 0; pos < x.size(); pos += block)
    a.feed(x.subspan(pos, std::min(block, x.size() - pos)));
}

struct Case {
  const Song* song;
  double rate;
  std::size_t block;
  // At 384 kHz a bin of the 8192-point spectrum is 47 Hz wide, too coarse for
  // the bass and low chord notes: the key is not expected there.
  bool keyExpected = true;
};

class Engine : public ::testing::TestWithParam<Case> {};

TEST_P(Engine, FindsTempoAndKeyOfSynthesisedMusic) {
  const Case& c = GetParam();
  const std::vector<float> x = render(*c.song, c.rate, 25.0);
  Analyzer a = Analyzer(c.rate);
  feedBlocks(a, x, c.block);

  ASSERT_TRUE(a.reading().BPM.has_value());
  // Beats every 60 / bpm s sit on the hop grid only approximately; the fitted
  // period still comes within a few hundredths of a BPM, so the reading is the
  // whole tempo (no octave error, no stray decimal).
  EXPECT_EQ(a.reading().BPM->Value, c.song->bpm);
  EXPECT_TRUE(a.reading().BPM->Stable);
  EXPECT_GT(a.reading().BPM->Conf, 0.5);
  for (const TempoEst& e : inside(a).tempoRecent) EXPECT_NEAR(e.bpm, c.song->bpm, 1.0);

  EXPECT_EQ(a.reading().Generation, 1);  // never silent, never reset
  ASSERT_TRUE(a.reading().Key.has_value());
  if (c.keyExpected) {
    EXPECT_EQ(a.reading().Key->Tonic, c.song->tonic);
    EXPECT_EQ(a.reading().Key->Minor, c.song->minor);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Engine,
    ::testing::Values(Case{&kCMajor128, 44100, 441}, Case{&kCMajor128, 44100, 4096},
                      Case{&kCMajor128, 48000, 480}, Case{&kCMajor128, 48000, 4096},
                      Case{&kAMinor100, 44100, 441}, Case{&kAMinor100, 48000, 480},
                      Case{&kAMinor100, 48000, 4096}, Case{&kCMajor128, 8000, 80},
                      Case{&kAMinor100, 8000, 4096}, Case{&kCMajor128, 384000, 3840, false},
                      Case{&kAMinor100, 384000, 4096, false}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.song->minor ? "AMinor" : "CMajor") + "_" +
             std::to_string(static_cast<int>(info.param.rate)) + "Hz_block" +
             std::to_string(info.param.block);
    });

TEST(EngineBlocks, ResultsDoNotDependOnHowTheStreamIsCut) {
  // The hop schedule sees the same history at every hop boundary whatever the
  // block sizes, so every result is bit for bit the same.
  const std::vector<float> x = render(kCMajor128, 48000, 12.0);
  Analyzer whole = Analyzer(48000);
  feedBlocks(whole, x, 4096);

  Analyzer ragged = Analyzer(48000);
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> len(0, 1500);
  const std::span<const float> all(x);
  for (std::size_t pos = 0; pos < all.size();) {
    const std::size_t k = std::min(len(rng), all.size() - pos);
    ragged.feed(all.subspan(pos, k));
    pos += k;
  }

  ASSERT_TRUE(whole.reading().BPM.has_value() && whole.reading().Key.has_value());
  EXPECT_EQ(ragged.reading().BPM, whole.reading().BPM);
  EXPECT_EQ(ragged.reading().Key, whole.reading().Key);
  EXPECT_EQ(ragged.reading().Chroma, whole.reading().Chroma);
  EXPECT_EQ(inside(ragged).env, inside(whole).env);
  EXPECT_EQ(inside(ragged).tempoVotes, inside(whole).tempoVotes);
  EXPECT_EQ(ragged.reading().TuningCents, whole.reading().TuningCents);
}

TEST(EngineBlocks, NanSampleLeavesTheEstimatesIntact) {
  // One NaN sample poisons the spectra while it is in the history: those hops
  // add a zero flux (every band difference is NaN, and NaN is not > 0) and
  // the chroma step finds no peaks, so nothing NaN reaches the envelope, the
  // votes or the chroma. When it has left the history, analysis goes on.
  std::vector<float> x = render(kCMajor128, 48000, 25.0);
  x[x.size() / 2] = std::nanf("");
  Analyzer a = Analyzer(48000);
  feedBlocks(a, x, 480);

  for (float v : inside(a).env) EXPECT_FALSE(std::isnan(v));
  const Reading r = a.reading();
  for (double v : r.Chroma) EXPECT_FALSE(std::isnan(v));
  for (double v : inside(a).tempoVotes) EXPECT_FALSE(std::isnan(v));
  ASSERT_TRUE(a.reading().BPM.has_value() && a.reading().Key.has_value());
  EXPECT_EQ(a.reading().BPM->Value, 128.0);
  EXPECT_EQ(a.reading().Key->Tonic, 0);
  EXPECT_FALSE(a.reading().Key->Minor);
  EXPECT_FALSE(std::isnan(a.reading().RMS));  // the NaN hop is long gone
}

TEST(EngineBlocks, SilenceInTheMiddleIsCutOutOfTheEnvelope) {
  // Two seconds of silence between two halves of the same song: no reset
  // (not longer than 2.5 s), and the tempo carries on.
  const std::vector<float> x = render(kAMinor100, 48000, 14.0);
  Analyzer a = Analyzer(48000);
  feedBlocks(a, x, 480);
  const std::int64_t countBefore = inside(a).envCount;
  const std::vector<float> silence(96000, 0.0f);
  feedBlocks(a, silence, 480);
  EXPECT_EQ(inside(a).envCount, countBefore);
  EXPECT_GT(a.reading().SilentSeconds, 1.9);
  feedBlocks(a, x, 480);
  EXPECT_EQ(a.reading().Generation, 1);
  ASSERT_TRUE(a.reading().BPM.has_value());
  EXPECT_EQ(a.reading().BPM->Value, 100.0);
}

}  // namespace
}  // namespace tavrin
