// The mix format test and the folding of packets into mono f32 blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "capture/packet.h"
#include "support/fake_audio.h"

namespace tavrin {
namespace {

using test::formatRecord;

// One row of the table: the raw bytes of a format record and what acceptMixFormat, mixFormatTag
// and refusalText must make of them. isFloat is compared only when the format is accepted, so in a
// refused row its value has no effect.
struct formatCase {
  const char* name;
  std::vector<std::uint8_t> record;
  bool accepted;
  bool isFloat;
  const char* refusal;  // what a refused format says it is; "" when accepted
};

class MixFormat : public ::testing::TestWithParam<formatCase> {};

// All three functions get the same bare pointer with no length, so a row's record has to hold
// every byte they read for its tag and cbSize.
TEST_P(MixFormat, AcceptsExactlyTheConvertibleFormatsAndNamesTheOthers) {
  const formatCase& c = GetParam();
  const auto f = acceptMixFormat(c.record.data());
  // A wrong verdict ends the row here, since the checks below would only repeat the same failure
  // in other words.
  ASSERT_EQ(f.has_value(), c.accepted);
  if (f) {
    EXPECT_EQ(f->isFloat, c.isFloat);
  }
  // The tag is the record's first two bytes, low byte first: FE FF reads as 0xFFFE. An extensible
  // record therefore reports 0xFFFE itself, not the tag of its sub-format.
  EXPECT_EQ(mixFormatTag(c.record.data()), c.record[0] | (c.record[1] << 8));
  // Checked for accepted formats too: their refusal text must be empty.
  EXPECT_EQ(refusalText(c.record.data()), c.refusal);
}

// The rows sit on both sides of each limit. Rates 8000 and 768000 pass, 7999 and 768001 do not. An
// extensible record needs a cbSize of at least 22: 30 passes, while 21 is refused even though the
// row names sub-format 3. The sub-format is judged like a plain tag: 3 passes at 32 bits but not
// at 16 or 64, and 2 is named ADPCM either way. Row names become test names, so they must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MixFormat,
    ::testing::Values(
        formatCase{"FloatTag32", formatRecord(3, 2, 48000, 32, 0), true, true, ""},
        formatCase{"FloatTag64", formatRecord(3, 2, 48000, 64, 0), false, false,
                   "Unsupported sample format: 64-bit float"},
        formatCase{"Pcm16", formatRecord(1, 2, 44100, 16, 0), true, false, ""},
        formatCase{"Pcm24", formatRecord(1, 2, 44100, 24, 0), true, false, ""},
        formatCase{"Pcm32", formatRecord(1, 1, 96000, 32, 0), true, false, ""},
        formatCase{"Pcm8", formatRecord(1, 2, 44100, 8, 0), false, false,
                   "Unsupported sample format: 8-bit PCM"},
        formatCase{"NoChannels", formatRecord(3, 0, 48000, 32, 0), false, false,
                   "Unsupported channel count: 0"},
        formatCase{"OtherTag", formatRecord(2, 2, 48000, 16, 0), false, false,
                   "Unsupported sample format: ADPCM"},
        formatCase{"ExtFloat", formatRecord(0xFFFE, 2, 48000, 32, 22, 3), true, true, ""},
        formatCase{"ExtPcm24", formatRecord(0xFFFE, 6, 48000, 24, 22, 1), true, false, ""},
        formatCase{"ExtPcm16", formatRecord(0xFFFE, 2, 48000, 16, 22, 1), true, false, ""},
        formatCase{"ExtFloat64", formatRecord(0xFFFE, 2, 48000, 64, 22, 3), false, false,
                   "Unsupported sample format: 64-bit float"},
        formatCase{"ExtFloatAs16Bits", formatRecord(0xFFFE, 2, 48000, 16, 22, 3), false, false,
                   "Unsupported sample format: 16-bit float"},
        formatCase{"ExtOtherSubFormat", formatRecord(0xFFFE, 2, 48000, 32, 22, 2), false, false,
                   "Unsupported sample format: ADPCM"},
        formatCase{"ExtCbSize0", formatRecord(0xFFFE, 2, 48000, 32, 0), false, false,
                   "Unsupported sample format: extensible record without its sub-format"},
        formatCase{"ExtCbSize21", formatRecord(0xFFFE, 2, 48000, 32, 21, 3), false, false,
                   "Unsupported sample format: extensible record without its sub-format"},
        formatCase{"ExtLongerCbSize", formatRecord(0xFFFE, 2, 48000, 32, 30, 3), true, true, ""},
        formatCase{"RateLowest", formatRecord(3, 2, 8000, 32, 0), true, true, ""},
        formatCase{"RateTooLow", formatRecord(3, 2, 7999, 32, 0), false, false,
                   "Unsupported sample rate: 7999 Hz"},
        formatCase{"RateHighest", formatRecord(3, 2, 768000, 32, 0), true, true, ""},
        formatCase{"RateTooHigh", formatRecord(3, 2, 768001, 32, 0), false, false,
                   "Unsupported sample rate: 768001 Hz"},
        formatCase{"Rate705_6kHz", formatRecord(0xFFFE, 2, 705600, 24, 22, 1), true, false, ""},
        formatCase{"ExtMuLaw", formatRecord(0xFFFE, 2, 8000, 8, 22, 7), false, false,
                   "Unsupported sample format: \u00B5-law"},
        formatCase{"UnknownTag", formatRecord(0x55, 2, 44100, 0, 0), false, false,
                   "Unsupported sample format: format 0x0055"},
        // The sample format is named before the rate: it is the first thing wrong.
        formatCase{"Pcm8AtTooHighARate", formatRecord(1, 2, 1536000, 8, 0), false, false,
                   "Unsupported sample format: 8-bit PCM"},
        formatCase{"RateZero", formatRecord(1, 2, 0, 16, 0), false, false,
                   "Unsupported sample rate: 0 Hz"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- conversion ---

std::vector<std::uint8_t> floats(std::initializer_list<float> v) {
  std::vector<std::uint8_t> b;
  for (float x : v) {
    // Taking the bits rather than converting the value carries infinities and NaN into the packet
    // as they are.
    const auto u = std::bit_cast<std::uint32_t>(x);
    // Low byte first, whatever the host's own order: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  return b;
}

// Packs each value as a little-endian two's complement integer by keeping its low `bytes` bytes:
// -8388608 in three bytes is 00 00 80. Higher bits are dropped without a check, so a value must
// fit the width asked for.
std::vector<std::uint8_t> ints(std::initializer_list<std::int64_t> v, int bytes) {
  std::vector<std::uint8_t> b;
  for (std::int64_t x : v) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }
  return b;
}

// tag and isFloat are set together so that they agree, as they would in a format that
// acceptMixFormat let through.
mixFormat fmtOf(bool isFloat, std::uint16_t channels, std::uint16_t bits) {
  mixFormat f;
  f.tag = isFloat ? 3 : 1;
  f.channels = channels;
  f.rate = 48000;
  f.bits = bits;
  f.isFloat = isFloat;
  return f;
}

// The number of frames is not stored: the test takes it from the length of want.
struct convCase {
  const char* name;
  mixFormat fmt;
  std::vector<std::uint8_t> bytes;
  std::vector<float> want;  // one per frame, compared exactly
};

// The table's rows run as the suite Table/Convert. The plain TESTs named Convert further down form
// a suite of their own and do not use this fixture.
class Convert : public ::testing::TestWithParam<convCase> {};

TEST_P(Convert, FoldsFramesToTheMeanOfTheirChannels) {
  const convCase& c = GetParam();
  const auto frames = static_cast<std::uint32_t>(c.want.size());
  // convertPacket is not told how many bytes it gets, so a row with too few would make it read
  // past the vector. FloatFramesInOrder, for example, needs 2 frames * 2 channels * 4 bytes = 16.
  ASSERT_EQ(c.bytes.size(), frames * c.fmt.channels * c.fmt.bytesPerSample());
  std::vector<float> block(frames, 0.0f);
  convertPacket(c.bytes.data(), frames, c.fmt, block);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Exact equality also catches a NaN that slips through, as NaN equals nothing.
    EXPECT_EQ(block[i], c.want[i]) << "frame " << i;
  }
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Halving is exact in binary, so two channels at kMax add up to kMax again and stay finite.
constexpr float kMax = std::numeric_limits<float>::max();

// A sample that is not finite counts as 0 but its channel still counts in the mean: infinity and
// 0.5 give (0 + 0.5) / 2 = 0.25. Integers are divided by 2^(bits-1), so 32767 / 32768 =
// 0.999969482421875. At 32 bits the largest value, 2147483647, has more digits than a float holds
// and rounds to 2^31, hence exactly 1.0, while 256 / 2^31 is 2^-23.
INSTANTIATE_TEST_SUITE_P(
    Table, Convert,
    ::testing::Values(
        convCase{"FloatOpposite", fmtOf(true, 2, 32), floats({0.5f, -0.5f}), {0.0f}},
        convCase{"FloatFull", fmtOf(true, 2, 32), floats({1.0f, 1.0f}), {1.0f}},
        convCase{"FloatFramesInOrder",
                 fmtOf(true, 2, 32),
                 floats({0.25f, 0.75f, -1.0f, 0.0f}),
                 {0.5f, -0.5f}},
        convCase{"FloatNaN", fmtOf(true, 1, 32), floats({kNaN}), {0.0f}},
        convCase{"FloatInfinities",
                 fmtOf(true, 2, 32),
                 floats({kInf, 0.5f, -kInf, -kInf}),
                 {0.25f, 0.0f}},
        // Ten channels at ±the largest float: each is scaled by 1/10 (rounded up),
        // so their sum passes the float range; it enters as silence.
        convCase{"FloatTenAtLargestFolds",
                 fmtOf(true, 10, 32),
                 floats({kMax,  kMax,  kMax,  kMax,  kMax,  kMax,  kMax,  kMax,  kMax,  kMax,
                         -kMax, -kMax, -kMax, -kMax, -kMax, -kMax, -kMax, -kMax, -kMax, -kMax,
                         1.0f,  0,     0,     0,     0,     0,     0,     0,     0,     0}),
                 {0.0f, 0.0f, 1.0f * (1.0f / 10.0f)}},
        convCase{"FloatTwoAtLargestStaysFinite", fmtOf(true, 2, 32), floats({kMax, kMax}), {kMax}},
        // Each channel is scaled by 1/6 before it is added, LFE included.
        convCase{"SixChannelsLfeOnly",
                 fmtOf(true, 6, 32),
                 floats({0, 0, 0, 1.0f, 0, 0}),
                 {1.0f * (1.0f / 6.0f)}},
        convCase{"Pcm16Extremes",
                 fmtOf(false, 1, 16),
                 ints({-32768, 32767, 0}, 2),
                 {-1.0f, 0.999969482421875f, 0.0f}},
        convCase{"Pcm16Stereo",
                 fmtOf(false, 2, 16),
                 ints({16384, -16384, 16384, 16384}, 2),
                 {0.0f, 0.5f}},
        convCase{"Pcm24Extremes",
                 fmtOf(false, 1, 24),
                 ints({-8388608, 8388607, 1, -1}, 3),
                 {-1.0f, 8388607.0f * 0x1p-23f, 0x1p-23f, -0x1p-23f}},
        convCase{"Pcm32Extremes",
                 fmtOf(false, 1, 32),
                 ints({-2147483648LL, 2147483647LL, 256}, 4),
                 {-1.0f, 1.0f, 0x1p-23f}},
        convCase{"Pcm32Stereo", fmtOf(false, 2, 32), ints({1073741824, 1073741824}, 4), {0.5f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Convert, Pcm24ReadsTheBytesLittleEndianWithBit23AsSign) {
  const mixFormat f = fmtOf(false, 1, 24);
  // Written out by hand, so that the byte order is tested without relying on ints(). The first
  // three bytes make 0x800000, where only bit 23 is set: -8388608, or -1.0 after scaling.
  const std::uint8_t bytes[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00};
  std::vector<float> block(3, 0.0f);
  convertPacket(bytes, 3, f, block);
  EXPECT_EQ(block[0], -1.0f);
  EXPECT_EQ(block[1], 8388607.0f * 0x1p-23f);
  // 8388607 fits a float's 24 significant bits, so unlike the 32-bit maximum it does not round up
  // to 1.0.
  EXPECT_LT(block[1], 1.0f);
  EXPECT_EQ(block[2], 0x1p-23f);
}

// The frame count bounds the writing, not the length of the block: with 2 frames and 4 slots, the
// last two keep their zeros.
TEST(Convert, WritesOnlyTheFramesOfThePacket) {
  const mixFormat f = fmtOf(true, 1, 32);
  const auto bytes = floats({0.5f, 0.5f});
  std::vector<float> block(4, 0.0f);
  convertPacket(bytes.data(), 2, f, block);
  EXPECT_EQ(block, (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));
}

}  // namespace
}  // namespace tavrin
