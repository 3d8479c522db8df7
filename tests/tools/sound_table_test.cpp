// What a user reads for the sounds a PC plays, at every common device rate, through
// the path the live program and tavrin-analyze share (Analyzer::forStream fed 10 ms
// blocks): music keeps its key, Camelot code, tempo and tuning from 44.1 up to
// 768 kHz (above 48 kHz the stream is decimated first), and steady sound (tones,
// a held chord, mains hum, noise) never shows a tempo.
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "readings/texts.h"
#include "testmusic/synth.h"
#include "tools/file_analysis.h"
#include "tools/support/tool_files.h"

namespace tavrin {
namespace {

using testing::ScratchDir;

constexpr double kTwoPi = 2 * std::numbers::pi;
const std::vector<int> kRates = {44100,  48000,  88200,  96000,  176400,
                                 192000, 352800, 384000, 705600, 768000};
// Steady sound is made at the device rate itself, up to 384 kHz: above, the
// engine sees what it sees at 352.8 and 384 kHz, and the sines alone would
// double the test's time.
const std::vector<int> kSteadyRates(kRates.begin(), kRates.end() - 2);

// A steady sound made at the device rate itself.
struct Steady {
  const char* name;
  std::vector<double> hz;  // sines, each at `amp`
  double amp;
  int noise;  // 0 none, 1 white, 2 pink
};

std::vector<float> render(const Steady& s, int rate, double seconds) {
  std::vector<float> x(static_cast<std::size_t>(rate * seconds));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double b0 = 0, b1 = 0, b2 = 0;  // pink: three one-pole bands (Paul Kellet's economy filter)
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    for (double f : s.hz) v += s.amp * std::sin(kTwoPi * f * t);
    if (s.noise == 1) v += s.amp * u(rng);
    if (s.noise == 2) {
      const double w = u(rng);
      b0 = 0.99765 * b0 + w * 0.0990460;
      b1 = 0.96300 * b1 + w * 0.2965164;
      b2 = 0.57000 * b2 + w * 1.0526913;
      v += s.amp * 0.5 * (b0 + b1 + b2 + w * 0.1848);
    }
    x[i] = static_cast<float>(v);
  }
  return x;
}

void writeMono(const std::string& path, int rate, const std::vector<float>& x) {
  ASSERT_EQ(writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, x), "") << path;
}

// sox's own high-quality resampler, as a user's player or sound server would.
void resample(const std::string& from, const std::string& to, int rate) {
  const std::string cmd =
      "sox '" + from + "' -r " + std::to_string(rate) + " '" + to + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(SoundTable, SteadySoundShowsNoTempoAtAnyRate) {
  const std::vector<Steady> sounds = {
      {"pure tone 440 Hz", {440}, 0.5, 0},
      {"quiet tone 55 Hz", {55}, 0.05, 0},
      {"soft tone 3 kHz", {3000}, 0.005, 0},
      // C and G sit near the onset transform's bin centres at some rates: the
      // envelope wobbles hard.
      {"held C major chord", {261.63, 329.63, 392.0}, 0.3, 0},
      {"the README's A minor pad", {220, 261.63, 329.63}, 0.3, 0},
      {"mains hum 50 Hz", {50}, 0.3, 0},
      {"mains hum 50 Hz with harmonics", {50, 100, 150}, 0.3, 0},
      {"white noise", {}, 0.3, 1},
      {"pink noise", {}, 0.3, 2},
  };
  ScratchDir dir;
  for (const Steady& s : sounds) {
    for (int rate : kSteadyRates) {
      const std::string what = std::string(s.name) + " at " + std::to_string(rate) + " Hz";
      const std::string path = dir.path("steady.wav");
      writeMono(path, rate, render(s, rate, 12));
      AnalyzeOptions opt;
      opt.timeline = true;
      const FileReport r = analyzeFile(path, opt);
      ASSERT_EQ(r.error, "") << what;
      EXPECT_FALSE(r.final.bpm) << what << ": " << bpmString(r.final.bpm->Value);
      EXPECT_EQ(r.noBpm, "no tempo: no steady beat") << what;
      EXPECT_FALSE(r.overallBpm) << what;
      int shown = 0;
      for (const TimedReading& e : r.timeline) shown += e.bpm ? 1 : 0;
      EXPECT_EQ(shown, 0) << what << ": a tempo was shown at some moment";
    }
  }
}

// Music made at 44.1 kHz (and resampled to 48 kHz) reads the same at every rate
// of its family as at the family's base rate: the same key, tempo and stability,
// the tuning within a tenth of a cent (the engine sees the base rate's music
// again; an engine working at 88.2 kHz itself read an A minor chord over a
// kick half a cent off);
// so does a quiet hi-hat at 120 BPM under a loud held chord.
TEST(SoundTable, MusicReadsTheSameAtEveryRate) {
  struct Music {
    const char* name;
    std::vector<float> x;  // at 44.1 kHz
    std::string key, camelot, bpm;
  };
  MusicSpec spec;  // A minor, 128 BPM
  spec.seconds = 20;
  MusicSpec hatsSpec;
  hatsSpec.bpm = 120;
  hatsSpec.seconds = 20;
  const MusicParts hats = synthMusic(hatsSpec);
  std::vector<float> softBeat = render({"", {220, 261.63, 329.63}, 0.15, 0}, 44100, 20);
  for (std::size_t i = 0; i < softBeat.size(); ++i) softBeat[i] += hats.hats[i];
  const std::vector<Music> pieces = {
      {"A minor loop at 128 BPM", mixDown(synthMusic(spec)), "Am", "8A", "128"},
      {"quiet hi-hat at 120 BPM under a held chord", softBeat, "Am", "8A", "120"},
  };

  ScratchDir dir;
  for (const Music& m : pieces) {
    const std::string base44 = dir.path("base44.wav");
    const std::string base48 = dir.path("base48.wav");
    writeMono(base44, 44100, m.x);
    resample(base44, base48, 48000);
    FileReport base[2];        // the readings at 44.1 and at 48 kHz
    for (int rate : kRates) {  // the base rates come first
      const std::string what = std::string(m.name) + " at " + std::to_string(rate) + " Hz";
      const int family = rate % 44100 == 0 ? 0 : 1;
      std::string path = family == 0 ? base44 : base48;
      if (rate != 44100 && rate != 48000) {
        path = dir.path("resampled.wav");
        resample(family == 0 ? base44 : base48, path, rate);
      }
      const FileReport r = analyzeFile(path, {});
      ASSERT_EQ(r.error, "") << what;
      ASSERT_TRUE(r.final.key && r.final.bpm && r.final.tuning)
          << what << ": " << r.noKey << r.noBpm << r.noTuning;
      EXPECT_EQ(keyShort(r.final.key->Tonic, r.final.key->Minor), m.key) << what;
      EXPECT_EQ(camelot(r.final.key->Tonic, r.final.key->Minor), m.camelot) << what;
      EXPECT_EQ(bpmString(r.final.bpm->Value), m.bpm) << what;
      EXPECT_TRUE(r.final.bpm->Stable) << what;
      ASSERT_TRUE(r.overallKey && r.overallBpm) << what;
      EXPECT_EQ(keyShort(r.overallKey->Tonic, r.overallKey->Minor), m.key) << what;
      EXPECT_EQ(bpmString(r.overallBpm->Value), m.bpm) << what;
      EXPECT_NEAR(r.seconds, 20.0, 0.01) << what;
      if (rate == 44100 || rate == 48000) {
        base[family] = r;
        continue;
      }
      const FileReport& b = base[family];
      ASSERT_TRUE(b.final.bpm && b.final.tuning) << what;
      EXPECT_EQ(bpmString(r.final.bpm->Value), bpmString(b.final.bpm->Value)) << what;
      EXPECT_EQ(r.final.bpm->Stable, b.final.bpm->Stable) << what;
      EXPECT_NEAR(r.final.tuning->cents, b.final.tuning->cents, 0.1) << what;
    }
  }
}

}  // namespace
}  // namespace tavrin
