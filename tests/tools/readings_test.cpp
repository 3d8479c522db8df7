// The readings a file run keeps: when the engine's estimates happened, which key
// and tempo it reported for the longest time, and what survives a reset.
#include "tools/file_analysis.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "testmusic/synth.h"

namespace tavrin {
namespace {

KeyResult key(std::int64_t tonic, bool minor, double conf = 0.5) {
  return KeyResult{tonic, minor, 0, false, conf};
}
BPMResult bpm(double v, bool stable = false, double conf = 0.5) {
  return BPMResult{v, stable, conf};
}

struct Note {
  std::int64_t at;
  std::optional<KeyResult> key;
  std::optional<BPMResult> bpm;
};

TEST(ReadingTally, LongestReportedReadingWins) {
  struct Case {
    const char* name;
    std::vector<Note> notes;
    std::int64_t end;
    std::optional<KeyResult> wantKey;
    std::optional<BPMResult> wantBpm;
  };
  const std::vector<Case> cases = {
      {"nothing reported", {{0, {}, {}}}, 1000, std::nullopt, std::nullopt},
      {"the longest total wins over the last one",
       {{0, key(9, true), bpm(128)},
        {1000, key(0, false), bpm(64)},
        {1500, key(9, true), bpm(128)}},
       1700,
       key(9, true),
       bpm(128)},
      {"the time before the first estimate counts for nothing",
       {{900, key(0, false), bpm(100)}},
       1000,
       key(0, false),
       bpm(100)},
      {"the last reading runs to the end of the file",
       {{0, key(9, true), bpm(128)}, {100, key(4, true), bpm(140)}},
       1000,
       key(4, true),
       bpm(140)},
      {"equal spans: the one reported first",
       {{0, key(9, true), bpm(128)}, {100, key(0, false), bpm(130)}},
       200,
       key(9, true),
       bpm(128)},
      {"a reset ends a reading: nothing is credited while nothing is reported",
       {{0, key(9, true), bpm(128)}, {100, {}, {}}, {1000, key(0, false), bpm(90)}},
       1150,
       key(0, false),
       bpm(90)},
      {"mode tells keys apart",
       {{0, key(9, true), {}}, {60, key(9, false), {}}},
       100,
       key(9, true),
       std::nullopt},
      {"a tenth of a BPM tells tempi apart",
       {{0, {}, bpm(128)}, {60, {}, bpm(128.1)}},
       100,
       std::nullopt,
       bpm(128)},
      {"the latest record of the winner is kept (confidence, stable flag)",
       {{0, key(9, true, 0.2), bpm(128, false, 0.3)},
        {50, key(9, true, 0.9), bpm(128, true, 0.8)},
        {60, key(2, false), bpm(90)}},
       70,
       key(9, true, 0.9),
       bpm(128, true, 0.8)},
  };
  for (const Case& c : cases) {
    ReadingTally t;
    for (const Note& n : c.notes) t.note(n.at, n.key, n.bpm);
    t.finish(c.end);
    EXPECT_EQ(t.key(), c.wantKey) << c.name;
    EXPECT_EQ(t.bpm(), c.wantBpm) << c.name;
  }
}

std::vector<float> tone(double rate, double seconds, double amp) {
  std::vector<float> x(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(
        amp * std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(i) / rate));
  }
  return x;
}

void feedInBlocks(EngineRun& run, const std::vector<float>& x, std::size_t block) {
  for (std::size_t i = 0; i < x.size(); i += block) {
    run.feed(std::span<const float>(x.data() + i, std::min(block, x.size() - i)));
  }
}

// The estimates run every int(fps × 0.5) hops of 512 samples; a 10 ms block
// holds less than one hop at low rates and several at high ones. Each timeline
// entry must carry the time of the hop that ran it, not of the block's end.
// Above 48 kHz the engine works at the decimated rate (192 kHz → 48 kHz, every
// fourth sample), and its times are still seconds of the file.
TEST(EngineRun, TimelineHasTheTimeOfEachEstimate) {
  struct Case {
    double rate;
    std::int64_t factor;
  };
  for (const Case c : {Case{8000, 1}, Case{22050, 1}, Case{44100, 1}, Case{48000, 1},
                       Case{88200, 2}, Case{96000, 2}, Case{176400, 4}, Case{192000, 4},
                       Case{352800, 8}, Case{384000, 8}, Case{705600, 16}, Case{768000, 16}}) {
    SCOPED_TRACE(c.rate);
    EngineRun run(c.rate, true);
    // 10 ms blocks, and at the high rates blocks that do not divide by the factor.
    const auto block = static_cast<std::size_t>(c.rate / 100) + (c.factor > 1 ? 1 : 0);
    feedInBlocks(run, tone(c.rate, 3.2, 0.3), block);
    FileReport r;
    run.finish(r);
    EXPECT_EQ(run.analyzer().decimation(), c.factor);
    const double engineRate = c.rate / static_cast<double>(c.factor);
    EXPECT_EQ(run.analyzer().engineRate(), engineRate);
    const auto cadence = static_cast<std::int64_t>(engineRate / 512 * 0.5);
    const std::int64_t hops = static_cast<std::int64_t>(c.rate * 3.2) / c.factor / 512;
    ASSERT_EQ(static_cast<std::int64_t>(r.timeline.size()), hops / cadence);
    for (std::size_t k = 0; k < r.timeline.size(); ++k) {
      const double want =
          static_cast<double>((static_cast<std::int64_t>(k) + 1) * cadence * 512) / engineRate;
      EXPECT_DOUBLE_EQ(r.timeline[k].t, want) << "estimate " << k;
    }
    EXPECT_DOUBLE_EQ(r.seconds,
                     static_cast<double>(static_cast<std::int64_t>(c.rate * 3.2)) / c.rate);
  }
}

// Music, a silence long enough for the engine to forget, and a little music
// again: the tempo is gone at the end (too little sound since), the key is back,
// and the overall reading remembers the tempo of the first part.
TEST(EngineRun, ResetAfterSilenceEndsTheReadings) {
  const double rate = 44100;
  MusicSpec spec;
  spec.rate = rate;
  spec.seconds = 12;
  spec.bpm = 120;
  std::vector<float> x = mixDown(synthMusic(spec));
  x.insert(x.end(), static_cast<std::size_t>(3.0 * rate), 0.0f);
  spec.seconds = 2;
  const std::vector<float> again = mixDown(synthMusic(spec));
  x.insert(x.end(), again.begin(), again.end());

  EngineRun run(rate, true);
  feedInBlocks(run, x, 441);
  FileReport r;
  run.finish(r);
  EXPECT_EQ(run.analyzer().reading().Generation, 2);
  EXPECT_FALSE(r.final.bpm);
  EXPECT_EQ(r.noBpm, "no tempo: under 5 s of sound");
  EXPECT_TRUE(r.final.key);
  ASSERT_TRUE(r.overallBpm);
  EXPECT_EQ(r.overallBpm->Value, 120);

  // Before the silence the tempo was there; after it, it never came back.
  bool bpmBefore = false;
  bool bpmAfter = false;
  for (const TimedReading& e : r.timeline) {
    if (e.t < 12.0 && e.bpm) bpmBefore = true;
    if (e.t > 15.0 && e.bpm) bpmAfter = true;
  }
  EXPECT_TRUE(bpmBefore);
  EXPECT_FALSE(bpmAfter);
}

TEST(EngineRun, MissingReadingsSayWhy) {
  struct Case {
    const char* name;
    double seconds;
    double amp;
    const char* noKey;
    const char* noBpm;
    const char* noTuning;
  };
  const std::vector<Case> cases = {
      {"silence", 8, 0, "no key: no sound", "no tempo: no sound", "no tuning: no sound"},
      {"0.3 s of tone", 0.3, 0.3, "no key: under 0.5 s of sound", "no tempo: under 5 s of sound",
       "no tuning: too little pitched sound"},
      {"3 s of tone", 3, 0.3, "", "no tempo: under 5 s of sound", ""},
  };
  for (const Case& c : cases) {
    EngineRun run(44100, false);
    feedInBlocks(run, tone(44100, c.seconds, c.amp), 441);
    FileReport r;
    run.finish(r);
    EXPECT_EQ(r.noKey, c.noKey) << c.name;
    EXPECT_EQ(r.noBpm, c.noBpm) << c.name;
    EXPECT_EQ(r.noTuning, c.noTuning) << c.name;
    EXPECT_EQ(r.final.key.has_value(), std::string(c.noKey).empty()) << c.name;
    EXPECT_EQ(r.final.tuning.has_value(), std::string(c.noTuning).empty()) << c.name;
  }
}

}  // namespace
}  // namespace tavrin
