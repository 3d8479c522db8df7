// Decoding and folding: the file analyser must hand the engine exactly the
// samples the capture thread would, exactly the samples the earlier decoder
// (libsndfile) handed it for PCM and FLAC files, and never a NaN or an infinity.
#include "tools/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/mono_fold.h"
#include "testmusic/synth.h"
#include "tools/file_analysis.h"
#include "tools/support/tool_files.h"

namespace tavrin {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FoldToMono, MeanOfTheChannelsWithNonFiniteSamplesAsZero) {
  struct Case {
    const char* name;
    std::int64_t channels;
    std::vector<float> frames;  // interleaved
    std::vector<float> want;
  };
  const std::vector<Case> cases = {
      {"mono passes through", 1, {0.25f, -1.0f}, {0.25f, -1.0f}},
      {"stereo opposite halves cancel", 2, {0.5f, -0.5f, 1.0f, 1.0f}, {0.0f, 1.0f}},
      {"six channels weigh 1/6 each, LFE too", 6, {0, 0, 0, 6, 0, 0}, {6.0f * (1.0f / 6.0f)}},
      {"a NaN channel counts as silence", 2, {kNaN, 0.5f}, {0.25f}},
      {"infinities count as silence", 2, {kInf, -kInf, -kInf, 0.5f}, {0.0f, 0.25f}},
      {"a mono NaN becomes 0", 1, {kNaN, 0.125f}, {0.0f, 0.125f}},
  };
  for (const Case& c : cases) {
    std::vector<float> in = c.frames;
    std::vector<float> out(c.want.size(), 123.0f);  // stale contents must not leak in
    foldToMono(in, c.channels, out);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i], c.want[i]) << c.name << ", frame " << i;
    }
  }
}

// Files of each integer width decode to the very floats the capture thread's
// packet conversion makes of the same samples (the decoder's scaling must match).
TEST(SoundFile, IntegerSamplesDecodeAsTheCaptureConvertsThem) {
  testing::ScratchDir dir;
  // Extremes, zero, ±1 step and an ordinary value, per width.
  const std::vector<std::int32_t> values16 = {-32768, 32767, 0, 1, -1, 12345};
  const std::vector<std::int32_t> values24 = {-8388608, 8388607, 0, 1, -1, 1234567};
  const std::vector<std::int32_t> values32 = {INT32_MIN, INT32_MAX, 0, 1, -1, 123456789};
  struct Case {
    int subtype;
    int bits;
    const std::vector<std::int32_t>* values;
  };
  for (const Case& c :
       {Case{SF_FORMAT_PCM_16, 16, &values16}, Case{SF_FORMAT_PCM_24, 24, &values24},
        Case{SF_FORMAT_PCM_32, 32, &values32}}) {
    for (int channels : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(c.bits) + " bit, " + std::to_string(channels) + " channels");
      // Every sample of every channel from the table, in rotation.
      const std::size_t frames = 64;
      std::vector<std::int32_t> raw(frames * static_cast<std::size_t>(channels));
      for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = (*c.values)[(i * 7 + i / 3) % c.values->size()];

      // libsndfile's int interface is left-aligned in 32 bits.
      std::vector<int> scaled(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        scaled[i] = static_cast<int>(static_cast<std::uint32_t>(raw[i]) << (32 - c.bits));
      }
      const std::string path = dir.path("pcm.wav");
      SF_INFO info{};
      info.samplerate = 44100;
      info.channels = channels;
      info.format = SF_FORMAT_WAV | c.subtype;
      SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
      ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
      ASSERT_EQ(sf_writef_int(sf, scaled.data(), static_cast<sf_count_t>(frames)),
                static_cast<sf_count_t>(frames));
      sf_close(sf);

      // The capture's conversion of the same samples as a little-endian packet.
      const std::size_t bytes = static_cast<std::size_t>(c.bits / 8);
      std::vector<std::uint8_t> packet(raw.size() * bytes);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        for (std::size_t b = 0; b < bytes; ++b) {
          packet[i * bytes + b] =
              static_cast<std::uint8_t>(static_cast<std::uint32_t>(raw[i]) >> (8 * b));
        }
      }
      StreamFormat fmt;
      fmt.kind = c.bits == 16   ? SampleKind::Int16
                 : c.bits == 24 ? SampleKind::Int24
                                : SampleKind::Int32;
      fmt.channels = static_cast<std::uint16_t>(channels);
      fmt.rate = 44100;
      std::vector<float> want(frames, 0.0f);
      foldFrames(packet.data(), static_cast<std::uint32_t>(frames), fmt, want);

      std::string reason;
      auto f = SoundFile::open(path, reason);
      ASSERT_TRUE(f) << reason;
      EXPECT_EQ(f->channels(), channels);
      EXPECT_EQ(f->sampleRate(), 44100);
      // Read in uneven pieces: the fold must not depend on where blocks fall.
      std::vector<float> got;
      std::vector<float> block(27);
      for (;;) {
        const std::int64_t n = f->readMono(block);
        if (n == 0) break;
        got.insert(got.end(), block.begin(), block.begin() + n);
      }
      ASSERT_EQ(got.size(), frames);
      for (std::size_t i = 0; i < frames; ++i) EXPECT_EQ(got[i], want[i]) << "frame " << i;
    }
  }
}

// libsndfile's reading of a file, folded as the analyser folded it before it
// decoded with FFmpeg: the reference the PCM and FLAC paths must still match.
std::vector<float> libsndfileMono(const std::string& path) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (sf == nullptr) return {};
  std::vector<float> mono;
  std::vector<float> frames(441 * static_cast<std::size_t>(info.channels));
  std::vector<float> block(441);
  for (;;) {
    const sf_count_t got = sf_readf_float(sf, frames.data(), 441);
    if (got <= 0) break;
    const std::size_t n = static_cast<std::size_t>(got);
    foldToMono(std::span<float>(frames.data(), n * static_cast<std::size_t>(info.channels)),
               info.channels, std::span<float>(block.data(), n));
    mono.insert(mono.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  }
  sf_close(sf);
  return mono;
}

TEST(SoundFile, PcmAndFlacSamplesAreBitIdenticalToLibsndfiles) {
  MusicSpec spec;
  spec.seconds = 3;
  const MusicParts parts = synthMusic(spec);
  struct Format {
    const char* name;
    int code;
  };
  const std::vector<Format> formats = {
      {"wav u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
      {"wav 16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"wav 24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"wav 32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
      {"wav float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"wav double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
      {"aiff 16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"aiff 24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"flac 8", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
      {"flac 16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"flac 24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
  };
  testing::ScratchDir dir;
  for (const Format& fm : formats) {
    for (int channels : {1, 2, 6}) {
      SCOPED_TRACE(std::string(fm.name) + ", " + std::to_string(channels) + " channels");
      const std::string path = dir.path("music");
      testing::writeMusic(path, parts, 44100, fm.code, channels);
      const std::vector<float> want = libsndfileMono(path);
      ASSERT_EQ(want.size(), parts.chords.size());

      std::string reason;
      auto f = SoundFile::open(path, reason);
      ASSERT_TRUE(f) << reason;
      std::vector<float> got;
      std::vector<float> block(441);
      for (std::int64_t n; (n = f->readMono(block)) > 0;)
        got.insert(got.end(), block.begin(), block.begin() + n);
      EXPECT_FALSE(f->trouble().any()) << f->trouble().firstMessage;
      ASSERT_EQ(got.size(), want.size());
      std::size_t differ = 0;
      for (std::size_t i = 0; i < got.size(); ++i)
        differ += std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]);
      EXPECT_EQ(differ, 0u);
    }
  }
}

TEST(SoundFile, RefusesWhatTheEngineCannotTake) {
  testing::ScratchDir dir;
  struct Case {
    int rate;
    bool ok;
  };
  // The engine is built for device rates, 8000 … 768000 Hz.
  for (const Case& c :
       {Case{7999, false}, Case{8000, true}, Case{768000, true}, Case{768001, false}}) {
    const std::string path = dir.path("rate.wav");
    const std::vector<float> frames(100, 0.1f);
    ASSERT_EQ(writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, 1, frames), "");
    std::string reason;
    auto f = SoundFile::open(path, reason);
    EXPECT_EQ(static_cast<bool>(f), c.ok) << c.rate << " Hz: " << reason;
    if (!c.ok) {
      EXPECT_EQ(reason, "sample rate " + std::to_string(c.rate) + " Hz is outside 8000-768000 Hz");
    }
  }
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

std::vector<float> readAll(SoundFile& f, std::size_t blockFrames) {
  std::vector<float> got;
  std::vector<float> block(blockFrames);
  for (std::int64_t n; (n = f.readMono(block)) > 0;)
    got.insert(got.end(), block.begin(), block.begin() + n);
  return got;
}

std::size_t bitDifferences(const std::vector<float>& a, const std::vector<float>& b) {
  std::size_t differ = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    differ += std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]);
  }
  return differ;
}

// Plain WAV and FLAC files skip FFmpeg: the fast readers must give what FFmpeg
// gives for them in every figure the analyser uses (samples, rate, channels,
// the announced length that appears in the JSON), and must leave every other
// file to FFmpeg.
TEST(SoundFile, FastReadersGiveWhatFfmpegGives) {
  testing::ScratchDir dir;
  MusicSpec spec;
  spec.seconds = 2;
  const MusicParts parts = synthMusic(spec);
  struct Case {
    const char* name;
    const char* file;
    int rate;
    std::vector<std::string> ffmpegArgs;  // made from a float WAV with the ffmpeg command
    bool fast;
  };
  const std::vector<Case> cases = {
      {"wav16", "a.wav", 44100, {"-c:a", "pcm_s16le"}, true},
      {"wav24 six channels (extensible)", "b.wav", 48000, {"-c:a", "pcm_s24le", "-ac", "6"}, true},
      {"wav32", "c.wav", 96000, {"-c:a", "pcm_s32le"}, true},
      {"wav float mono", "d.wav", 22050, {"-c:a", "pcm_f32le", "-ac", "1"}, true},
      {"wav u8", "e.wav", 44100, {"-c:a", "pcm_u8"}, false},
      {"wav double", "f.wav", 44100, {"-c:a", "pcm_f64le"}, false},
      {"wav a-law", "g.wav", 8000, {"-c:a", "pcm_alaw"}, false},
      {"flac16", "h.flac", 44100, {"-c:a", "flac"}, true},
      {"flac24 three channels",
       "i.flac",
       88200,
       {"-c:a", "flac", "-sample_fmt", "s32", "-ac", "3"},
       true},
      {"flac in ogg", "j.oga", 44100, {"-c:a", "flac", "-f", "ogg"}, false},
      {"rf64", "k.wav", 44100, {"-c:a", "pcm_s16le", "-rf64", "always"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir.path("source.wav");
    testing::writeMusic(source, parts, c.rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
    const std::string path = dir.path(c.file);
    testing::ffmpegConvert(source, path, c.ffmpegArgs);

    std::string reason;
    auto fast = SoundFile::open(path, reason);
    ASSERT_TRUE(fast) << reason;
    auto ref = SoundFile::open(path, reason, SoundFile::Decoder::FFmpeg);
    ASSERT_TRUE(ref) << reason;
    EXPECT_EQ(fast->fastReader(), c.fast);
    EXPECT_FALSE(ref->fastReader());
    EXPECT_EQ(fast->sampleRate(), ref->sampleRate());
    EXPECT_EQ(fast->channels(), ref->channels());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->announcedSeconds()),
              std::bit_cast<std::uint64_t>(ref->announcedSeconds()))
        << fast->announcedSeconds() << " against " << ref->announcedSeconds();
    EXPECT_EQ(fast->codec(), ref->codec());
    // Blocks of odd sizes on one side: nothing may depend on where they fall.
    const std::vector<float> got = readAll(*fast, 441);
    const std::vector<float> want = readAll(*ref, 1000);
    EXPECT_FALSE(fast->gaveUp());
    EXPECT_FALSE(fast->trouble().any());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.size(), parts.chords.size());
    EXPECT_EQ(bitDifferences(got, want), 0u);
  }
}

// Files the fast readers must not take, though they start like WAV or FLAC:
// each goes to FFmpeg from the start, which judges the damage.
TEST(SoundFile, FastReadersLeaveDoubtfulFilesToFfmpeg) {
  testing::ScratchDir dir;
  MusicSpec spec;
  spec.seconds = 1;
  const std::string wav = dir.path("music.wav");
  testing::writeMusic(wav, spec, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
  const std::string flac = dir.path("music.flac");
  testing::writeMusic(flac, spec, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2);
  const std::string w = testing::readBytes(wav);
  const std::string fl = testing::readBytes(flac);
  const std::size_t data = w.find("data");
  ASSERT_NE(data, std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string noLength = fl;  // STREAMINFO's total sample count zeroed (an encoder that streamed)
  noLength[21] = static_cast<char>(noLength[21] & 0xF0);
  for (std::size_t i = 22; i < 26; ++i) noLength[i] = 0;
  std::string halfFrame = w;  // the data chunk ends in the middle of a frame
  halfFrame[data + 4] = static_cast<char>(halfFrame[data + 4] - 2);
  std::string burst = w;  // 16-bit data that may carry a coded stream (S/PDIF burst preamble)
  burst.replace(data + 8 + 400, 4, "\x72\xF8\x1F\x4E");
  const std::vector<Case> cases = {
      {"wav cut short of its header's length", w.substr(0, w.size() - 1000)},
      {"wav whose data starts like an S/PDIF burst", burst},
      {"wav data chunk ending inside a frame", halfFrame},
      {"flac without a stated length", noLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path("doubtful");
    testing::writeBytes(path, c.bytes);
    std::string reason;
    auto f = SoundFile::open(path, reason);
    ASSERT_TRUE(f) << reason;
    EXPECT_FALSE(f->fastReader());
    EXPECT_GT(readAll(*f, 441).size(), 0u);
  }
}

// Damage in a FLAC file that only decoding finds: the fast reader gives up,
// and the analysis reads the file again with FFmpeg, whose count of the damage
// is in the report; progress is reported once, not once per reading.
TEST(SoundFile, DamagedFlacGoesBackToFfmpeg) {
  testing::ScratchDir dir;
  MusicSpec spec;
  spec.seconds = 8;
  const std::string flac = dir.path("music.flac");
  testing::writeMusic(flac, spec, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2);
  const std::string b = testing::readBytes(flac);
  struct Case {
    const char* name;
    std::string bytes;
    bool lostTime;  // less heard than STREAMINFO states
  };
  auto flipped = [&](double at) {
    std::string x = b;
    const std::size_t i = static_cast<std::size_t>(static_cast<double>(x.size()) * at);
    x[i] = static_cast<char>(~static_cast<unsigned char>(x[i]));
    return x;
  };
  const std::vector<Case> cases = {
      {"a flipped byte at 30 %", flipped(0.3), false},
      {"a flipped byte at 70 %", flipped(0.7), false},
      {"cut at 60 %", b.substr(0, b.size() * 6 / 10), true},
      {"garbage after the last frame", b + std::string(3000, '\x5a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path("damaged.flac");
    testing::writeBytes(path, c.bytes);
    std::string reason;
    auto f = SoundFile::open(path, reason);
    ASSERT_TRUE(f) << reason;
    ASSERT_TRUE(f->fastReader());
    const std::size_t handedOut = readAll(*f, 480).size();
    EXPECT_TRUE(f->gaveUp());
    EXPECT_LE(handedOut, static_cast<std::size_t>(8 * 44100));  // never more than the header states
    std::vector<float> block(480);
    EXPECT_EQ(f->readMono(block), 0);

    double progressed = 0;
    AnalyzeOptions opt;
    opt.progress = [&](double s) { progressed += s; };
    const FileReport r = analyzeFile(path, opt);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.damaged);
    EXPECT_EQ(r.sampleRate, 44100);
    EXPECT_DOUBLE_EQ(r.announcedSeconds, 8.0);
    if (c.lostTime) {
      EXPECT_LT(r.seconds, 7.0);
    } else {
      // Only FFmpeg counts damage; the fast reader never reports any.
      EXPECT_TRUE(r.trouble.any());
    }
    EXPECT_NEAR(progressed, r.seconds, 1e-9);
  }
}

}  // namespace
}  // namespace tavrin
