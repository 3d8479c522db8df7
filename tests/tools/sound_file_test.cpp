// Decoding and folding: the file analyser must hand the engine exactly the
// samples the capture thread would, exactly the samples the earlier decoder
// (libsndfile) handed it for PCM and FLAC files, and never a NaN or an infinity.
#include "tools/sound_file.h"

#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "capture/packet.h"
#include "tools/support/tool_files.h"
#include "testmusic/synth.h"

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
  for (const Case& c : {Case{SF_FORMAT_PCM_16, 16, &values16}, Case{SF_FORMAT_PCM_24, 24, &values24},
                        Case{SF_FORMAT_PCM_32, 32, &values32}}) {
    for (int channels : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(c.bits) + " bit, " + std::to_string(channels) + " channels");
      // Every sample of every channel from the table, in rotation.
      const std::size_t frames = 64;
      std::vector<std::int32_t> raw(frames * static_cast<std::size_t>(channels));
      for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = (*c.values)[(i * 7 + i / 3) % c.values->size()];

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
      ASSERT_EQ(sf_writef_int(sf, scaled.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
      sf_close(sf);

      // The capture's conversion of the same samples as a little-endian packet.
      const std::size_t bytes = static_cast<std::size_t>(c.bits / 8);
      std::vector<std::uint8_t> packet(raw.size() * bytes);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        for (std::size_t b = 0; b < bytes; ++b) {
          packet[i * bytes + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(raw[i]) >> (8 * b));
        }
      }
      mixFormat fmt;
      fmt.tag = kWaveFormatPcm;
      fmt.channels = static_cast<std::uint16_t>(channels);
      fmt.rate = 44100;
      fmt.bits = static_cast<std::uint16_t>(c.bits);
      std::vector<float> want(frames, 0.0f);
      convertPacket(packet.data(), static_cast<std::uint32_t>(frames), fmt, want);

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
    foldToMono(std::span<float>(frames.data(), n * static_cast<std::size_t>(info.channels)), info.channels,
               std::span<float>(block.data(), n));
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
      {"wav u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},     {"wav 16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"wav 24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},     {"wav 32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
      {"wav float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},   {"wav double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
      {"aiff 16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},   {"aiff 24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"flac 8", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},    {"flac 16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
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
      for (std::int64_t n; (n = f->readMono(block)) > 0;) got.insert(got.end(), block.begin(), block.begin() + n);
      EXPECT_FALSE(f->trouble().any()) << f->trouble().firstMessage;
      ASSERT_EQ(got.size(), want.size());
      std::size_t differ = 0;
      for (std::size_t i = 0; i < got.size(); ++i) differ += std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]);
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
  // The engine is built for device rates, 8000 … 384000 Hz.
  for (const Case& c : {Case{7999, false}, Case{8000, true}, Case{384000, true}, Case{384001, false}}) {
    const std::string path = dir.path("rate.wav");
    const std::vector<float> frames(100, 0.1f);
    ASSERT_EQ(writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, 1, frames), "");
    std::string reason;
    auto f = SoundFile::open(path, reason);
    EXPECT_EQ(static_cast<bool>(f), c.ok) << c.rate << " Hz: " << reason;
    if (!c.ok) {
      EXPECT_EQ(reason, "sample rate " + std::to_string(c.rate) + " Hz is outside 8000-384000 Hz");
    }
  }
}

}  // namespace
}  // namespace tavrin
