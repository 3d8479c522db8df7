// Synthesised music with a known key and tempo through the whole file analyser:
// the right readings at several rates, the same readings in every sample format
// and channel layout, the overall reading, and output that parses.
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "readings/texts.h"
#include "testmusic/synth.h"
#include "tools/cli.h"
#include "tools/file_analysis.h"
#include "tools/support/json_check.h"
#include "tools/support/tool_files.h"

namespace tavrin {
namespace {

using testing::lines;
using testing::parseJson;
using testing::runAnalyzer;
using testing::ScratchDir;

struct Expected {
  std::string key;
  std::string bpm;
};

// Final and overall readings both name the expected key and tempo.
void expectReadings(const FileReport& r, const Expected& want, const std::string& what) {
  ASSERT_EQ(r.error, "") << what;
  ASSERT_TRUE(r.final.key) << what << ": " << r.noKey;
  ASSERT_TRUE(r.final.bpm) << what << ": " << r.noBpm;
  ASSERT_TRUE(r.overallKey && r.overallBpm) << what;
  EXPECT_EQ(keyShort(r.final.key->Tonic, r.final.key->Minor), want.key) << what;
  EXPECT_EQ(keyShort(r.overallKey->Tonic, r.overallKey->Minor), want.key) << what;
  EXPECT_EQ(bpmString(r.final.bpm->Value), want.bpm) << what;
  EXPECT_EQ(bpmString(r.overallBpm->Value), want.bpm) << what;
  EXPECT_TRUE(r.final.bpm->Stable) << what;
}

TEST(Music, KnownKeyAndTempoAtSeveralRates) {
  struct Case {
    std::int64_t tonic;
    bool minor;
    double bpm;
    double rate;
    Expected want;
  };
  const std::vector<Case> cases = {
      {9, true, 128, 44100, {"Am", "128"}},  {3, false, 100, 48000, {"Eb", "100"}},
      {6, true, 140, 22050, {"F#m", "140"}}, {2, true, 110, 96000, {"Dm", "110"}},
      {5, false, 120, 32000, {"F", "120"}},  {10, true, 95, 11025, {"Bbm", "95"}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    MusicSpec spec;
    spec.tonic = c.tonic;
    spec.minor = c.minor;
    spec.bpm = c.bpm;
    spec.rate = c.rate;
    spec.seconds = 20;
    const std::string path = dir.path("music.wav");
    testing::writeMusic(path, spec, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1);
    expectReadings(analyzeFile(path, {}), c.want, c.want.key + " at " + std::to_string(c.rate));
  }
}

// One piece of music written in every sample format and channel layout: the
// parts are spread over the channels, so only a true mean of them keeps both
// the chords and the beat.
TEST(Music, SameKeyAndTempoInEveryFormat) {
  MusicSpec spec;  // A minor, 128 BPM, 44100 Hz
  spec.seconds = 16;
  const MusicParts parts = synthMusic(spec);
  struct Format {
    const char* name;
    int code;
    std::vector<int> channels;
  };
  const std::vector<int> all = {1, 2, 6};
  const std::vector<Format> formats = {
      {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, all},
      {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, all},
      {"wav32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, all},
      {"wavf", SF_FORMAT_WAV | SF_FORMAT_FLOAT, all},
      {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, all},
      {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, all},
      {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, all},
      {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, all},
      {"mp3",
       SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
       {1, 2}},  // MPEG audio has at most two channels
  };
  ScratchDir dir;
  for (const Format& f : formats) {
    for (int channels : f.channels) {
      const std::string what = std::string(f.name) + ", " + std::to_string(channels) + " channels";
      const std::string path = dir.path("music");
      testing::writeMusic(path, parts, 44100, f.code, channels);
      const FileReport r = analyzeFile(path, {});
      expectReadings(r, {"Am", "128"}, what);
      EXPECT_EQ(r.channels, channels) << what;
      EXPECT_NEAR(r.seconds, 16.0, 0.1) << what;  // lossy codecs may pad a little
    }
  }
}

TEST(Music, TuningOffsetIsMeasured) {
  MusicSpec spec;
  spec.tonic = 0;
  spec.minor = false;
  spec.bpm = 90;
  spec.cents = 20;
  spec.seconds = 20;
  ScratchDir dir;
  testing::writeMusic(dir.path("sharp.wav"), spec, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2);
  const FileReport r = analyzeFile(dir.path("sharp.wav"), {});
  ASSERT_TRUE(r.final.tuning) << r.noTuning;
  EXPECT_NEAR(r.final.tuning->cents, 20, 1.5);
  ASSERT_TRUE(r.final.key) << "no key";
  EXPECT_EQ(keyShort(r.final.key->Tonic, r.final.key->Minor), "C");  // the key follows the tuning
}

// 40 s in C major at 100 BPM, then 20 s in F# minor: at the end the engine has
// moved to F# minor, but C major was reported for longer.
TEST(Music, OverallIsTheLongestReportedReading) {
  MusicSpec first;
  first.tonic = 0;
  first.minor = false;
  first.bpm = 100;
  first.seconds = 40;
  MusicSpec second;
  second.tonic = 6;
  second.minor = true;
  second.bpm = 100;
  second.seconds = 20;
  MusicParts a = synthMusic(first);
  const MusicParts b = synthMusic(second);
  a.chords.insert(a.chords.end(), b.chords.begin(), b.chords.end());
  a.kick.insert(a.kick.end(), b.kick.begin(), b.kick.end());
  a.hats.insert(a.hats.end(), b.hats.begin(), b.hats.end());
  a.floor.insert(a.floor.end(), b.floor.begin(), b.floor.end());
  ScratchDir dir;
  testing::writeMusic(dir.path("medley.flac"), a, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2);
  const FileReport r = analyzeFile(dir.path("medley.flac"), {});
  ASSERT_TRUE(r.final.key && r.overallKey && r.overallBpm);
  EXPECT_EQ(keyShort(r.final.key->Tonic, r.final.key->Minor), "F#m");
  EXPECT_EQ(keyShort(r.overallKey->Tonic, r.overallKey->Minor), "C");
  EXPECT_EQ(bpmString(r.overallBpm->Value), "100");
}

// The program's outputs on a full track and a very short one: every JSON line
// parses (here and with Python's json module), estimate times rise, and the
// short file says what it lacks.
TEST(Music, ProgramOutputsParse) {
  ScratchDir dir;
  MusicSpec spec;
  spec.seconds = 12;
  testing::writeMusic(dir.path("track.wav"), spec, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
  spec.seconds = 0.3;
  testing::writeMusic(dir.path("blip.wav"), spec, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
  const std::vector<std::string> files = {dir.path("track.wav"), dir.path("blip.wav")};

  auto text = runAnalyzer(files);
  ASSERT_EQ(text.status, 0) << text.err;
  auto t = lines(text.out);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(t[0].starts_with(files[0] + ": Am 8A (alt ")) << t[0];
  EXPECT_EQ(t[1], files[1] +
                      ": no key: under 0.5 s of sound | no tempo: under 5 s of sound | "
                      "no tuning: too little pitched sound | overall no key, no tempo");

  std::vector<std::vector<std::string>> args = {{"--json"}, {"--json", "--timeline"}};
  for (auto& a : args) {
    a.insert(a.end(), files.begin(), files.end());
    auto run = runAnalyzer(a);
    ASSERT_EQ(run.status, 0) << run.err;
    const bool timeline = a.size() == 4;
    double lastT = -1;
    std::size_t n = 0;
    for (const std::string& line : lines(run.out)) {
      std::string err;
      auto v = parseJson(line, &err);
      ASSERT_TRUE(v) << err << ": " << line;
      ++n;
      if (!timeline) continue;
      EXPECT_EQ(v->get("file")->str, files[0]);  // the short file has no estimate
      EXPECT_GT(v->get("t")->num, lastT);
      lastT = v->get("t")->num;
    }
    // 12 s of music at 44100 Hz: an estimate every 43 hops of 512 samples.
    EXPECT_EQ(n, timeline ? std::size_t{12 * 44100 / 512 / 43} : std::size_t{2});

    const std::string saved = dir.path("out.jsonl");
    std::ofstream(saved) << run.out;
    const std::string py =
        "python3 -c 'import json,sys\nfor l in open(sys.argv[1]): json.loads(l)' " + saved;
    EXPECT_EQ(std::system(py.c_str()), 0) << run.out;
  }

  auto tl = runAnalyzer({"--timeline", files[0]});
  ASSERT_EQ(tl.status, 0);
  const auto tlLines = lines(tl.out);
  ASSERT_EQ(tlLines.size(), std::size_t{12 * 44100 / 512 / 43 + 1});
  EXPECT_TRUE(tlLines.front().starts_with(files[0] + " 0.50 s: ")) << tlLines.front();
  EXPECT_EQ(tlLines.back(), t[0]);  // the result line closes the file's timeline
}

// The end-to-end runs' piece, as music_gen writes it: a 16-bit stereo WAV file
// of its length and rate that reads as its key and tempo.
TEST(Music, EndToEndPieceReadsAsItsKeyAndTempo) {
  struct Case {
    BandSpec spec;
    Expected want;
  };
  const Case cases[] = {
      {{9, true, 128, 30, 48000}, {"Am", "128"}},
      {{0, false, 100, 30, 44100}, {"C", "100"}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string what = c.want.key + " at " + std::to_string(c.spec.rate);
    const std::string path = dir.path("piece.wav");
    ASSERT_TRUE(writeWav16(path, bandMusic(c.spec), c.spec.rate)) << what;

    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << what << ": " << sf_strerror(nullptr);
    sf_close(sf);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << what;
    EXPECT_EQ(info.channels, 2) << what;
    EXPECT_EQ(info.samplerate, c.spec.rate) << what;
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(c.spec.seconds * c.spec.rate)) << what;

    const FileReport r = analyzeFile(path, {});
    ASSERT_EQ(r.error, "") << what;
    ASSERT_TRUE(r.final.key && r.final.bpm) << what << ": " << r.noKey << r.noBpm;
    EXPECT_EQ(keyShort(r.final.key->Tonic, r.final.key->Minor), c.want.key) << what;
    EXPECT_EQ(bpmString(r.final.bpm->Value), c.want.bpm) << what;
  }
}

}  // namespace
}  // namespace tavrin
