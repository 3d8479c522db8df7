// The fold of interleaved frames into mono f32 blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/mono_fold.h"

namespace tavrin {
namespace {

// Packs sample values into the raw little-endian bytes a device would deliver, folds them with
// foldFrames and compares the mono result exactly. Each table row carries a format, its bytes and
// one wanted value per frame; the number of wanted values sets the frame count passed to the fold.
// Two separate tests cover handwritten 24-bit bytes and a block longer than its packet.
std::vector<std::uint8_t> floats(std::initializer_list<float> v) {
  std::vector<std::uint8_t> b;
  for (float x : v) {
    const auto u = std::bit_cast<std::uint32_t>(x);
    // Shifting writes the low byte first whatever the host's byte order: 1.0f is 0x3F800000 and
    // becomes 00 00 80 3F.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  return b;
}

std::vector<std::uint8_t> ints(std::initializer_list<std::int64_t> v, int bytes) {
  std::vector<std::uint8_t> b;
  for (std::int64_t x : v) {
    // Keeps the low bytes of the two's complement value, so -32768 in two bytes becomes 00 80. A
    // value too wide for the given size would lose its upper bits without notice.
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  return b;
}

StreamFormat fmtOf(bool isFloat, std::uint16_t channels, std::uint16_t bits) {
  // For floats the bit count is ignored. For integers, a count other than 16 or 24 selects Int32,
  // so a mistyped width in a row picks that format instead of failing.
  const SampleKind kind = isFloat      ? SampleKind::Float32
                          : bits == 16 ? SampleKind::Int16
                          : bits == 24 ? SampleKind::Int24
                                       : SampleKind::Int32;
  return StreamFormat{48000, channels, kind};
}

struct ConvCase {
  const char* name;
  StreamFormat fmt;
  std::vector<std::uint8_t> bytes;
  std::vector<float> want;  // one per frame, compared exactly
};

class Convert : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Convert, FoldsFramesToTheMeanOfTheirChannels) {
  const ConvCase& c = GetParam();
  const auto frames = static_cast<std::uint32_t>(c.want.size());
  // The fold receives a bare pointer without a length, so a row with too few bytes would be read
  // past its end. Two stereo float frames need 2 * 2 * 4 = 16 bytes.
  ASSERT_EQ(c.bytes.size(), frames * c.fmt.channels * c.fmt.bytesPerSample());
  std::vector<float> block(frames, 0.0f);
  foldFrames(c.bytes.data(), frames, c.fmt, block);
  for (std::uint32_t i = 0; i < frames; ++i) {
    EXPECT_EQ(block[i], c.want[i]) << "frame " << i;
  }
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

// A sample that is not finite counts as 0 but its channel still counts in the mean: infinity and
// 0.5 give 0.5 / 2 = 0.25. Integers are divided by their full negative range, so the 16-bit
// maximum gives 32767 / 32768. The 32-bit maximum wants exactly 1.0, because a float's 24-bit
// significand cannot hold 2147483647 / 2^31 and rounds it up.
INSTANTIATE_TEST_SUITE_P(
    Table, Convert,
    ::testing::Values(
        ConvCase{"FloatOpposite", fmtOf(true, 2, 32), floats({0.5f, -0.5f}), {0.0f}},
        ConvCase{"FloatFull", fmtOf(true, 2, 32), floats({1.0f, 1.0f}), {1.0f}},
        ConvCase{"FloatFramesInOrder",
                 fmtOf(true, 2, 32),
                 floats({0.25f, 0.75f, -1.0f, 0.0f}),
                 {0.5f, -0.5f}},
        ConvCase{"FloatNaN", fmtOf(true, 1, 32), floats({kNaN}), {0.0f}},
        ConvCase{"FloatInfinities",
                 fmtOf(true, 2, 32),
                 floats({kInf, 0.5f, -kInf, -kInf}),
                 {0.25f, 0.0f}},
        // Ten channels at ±the largest float: each is scaled by 1/10 (rounded up),
        // so their sum passes the float range; it enters as silence.
        ConvCase{"FloatTenAtLargestFolds",
                 fmtOf(true, 10, 32),
                 floats({kMax,  kMax,  kMax,  kMax,  kMax,  kMax,  kMax,  kMax,  kMax,  kMax,
                         -kMax, -kMax, -kMax, -kMax, -kMax, -kMax, -kMax, -kMax, -kMax, -kMax,
                         1.0f,  0,     0,     0,     0,     0,     0,     0,     0,     0}),
                 {0.0f, 0.0f, 1.0f * (1.0f / 10.0f)}},
        ConvCase{"FloatTwoAtLargestStaysFinite", fmtOf(true, 2, 32), floats({kMax, kMax}), {kMax}},
        // Each channel is scaled by 1/6 before it is added, LFE included.
        ConvCase{"SixChannelsLfeOnly",
                 fmtOf(true, 6, 32),
                 floats({0, 0, 0, 1.0f, 0, 0}),
                 {1.0f * (1.0f / 6.0f)}},
        ConvCase{"Pcm16Extremes",
                 fmtOf(false, 1, 16),
                 ints({-32768, 32767, 0}, 2),
                 {-1.0f, 0.999969482421875f, 0.0f}},
        ConvCase{"Pcm16Stereo",
                 fmtOf(false, 2, 16),
                 ints({16384, -16384, 16384, 16384}, 2),
                 {0.0f, 0.5f}},
        ConvCase{"Pcm24Extremes",
                 fmtOf(false, 1, 24),
                 ints({-8388608, 8388607, 1, -1}, 3),
                 {-1.0f, 8388607.0f * 0x1p-23f, 0x1p-23f, -0x1p-23f}},
        ConvCase{"Pcm32Extremes",
                 fmtOf(false, 1, 32),
                 ints({-2147483648LL, 2147483647LL, 256}, 4),
                 {-1.0f, 1.0f, 0x1p-23f}},
        ConvCase{"Pcm32Stereo", fmtOf(false, 2, 32), ints({1073741824, 1073741824}, 4), {0.5f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Convert, Pcm24ReadsTheBytesLittleEndianWithBit23AsSign) {
  const StreamFormat f = fmtOf(false, 1, 24);
  // Three samples, low byte first: 0x800000 has bit 23 set and means -8388608, 0x7FFFFF is
  // 8388607, and 0x000001 is the smallest step.
  const std::uint8_t bytes[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00};
  std::vector<float> block(3, 0.0f);
  foldFrames(bytes, 3, f, block);
  EXPECT_EQ(block[0], -1.0f);
  EXPECT_EQ(block[1], 8388607.0f * 0x1p-23f);
  // 8388607 fits a float's significand exactly, so the largest 24-bit sample stays below full
  // scale, unlike the 32-bit one.
  EXPECT_LT(block[1], 1.0f);
  EXPECT_EQ(block[2], 0x1p-23f);
}

TEST(Convert, WritesOnlyTheFramesOfThePacket) {
  const StreamFormat f = fmtOf(true, 1, 32);
  const auto bytes = floats({0.5f, 0.5f});
  // The block is longer than the packet on purpose: the frame count, not the block's size, decides
  // how much is written, and the tail keeps its zeros.
  std::vector<float> block(4, 0.0f);
  foldFrames(bytes.data(), 2, f, block);
  EXPECT_EQ(block, (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));
}

}  // namespace
}  // namespace tavrin
