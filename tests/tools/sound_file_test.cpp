// Decoding and folding: the file analyser must hand the engine exactly the
// samples the capture thread would, and never a NaN or an infinity.
#include "tools/sound_file.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "capture/packet.h"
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
// packet conversion makes of the same samples (libsndfile's scaling must match).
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
        const std::int64_t n = f->readMono(block, reason);
        ASSERT_GE(n, 0) << reason;
        if (n == 0) break;
        got.insert(got.end(), block.begin(), block.begin() + n);
      }
      ASSERT_EQ(got.size(), frames);
      for (std::size_t i = 0; i < frames; ++i) EXPECT_EQ(got[i], want[i]) << "frame " << i;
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
