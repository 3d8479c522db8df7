// The Windows mix format record read into a StreamFormat, and the words for the
// records the session refuses.
#include <gtest/gtest.h>

#include <vector>

#include "capture/stream_check.h"
#include "capture/wasapi/wave_format.h"
#include "support/fake_audio.h"

namespace tavrin {
namespace {

using test::formatRecord;

// One row of the table. isFloat is compared only when accepted is true, since a refused record
// yields no StreamFormat; the refused rows leave it false.
struct FormatCase {
  const char* name;
  // Little-endian fields at fixed offsets: tag in bytes 0 and 1, channels in 2 and 3, rate in 4 to
  // 7, bits per sample in 14 and 15.
  std::vector<std::uint8_t> record;
  bool accepted;
  bool isFloat;
  const char* refusal;  // what a refused format says it is; "" when accepted
};

class MixFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MixFormat, AcceptsExactlyTheConvertibleFormatsAndNamesTheOthers) {
  const FormatCase& c = GetParam();
  const auto f = acceptWaveFormat(c.record.data());
  ASSERT_EQ(f.has_value(), c.accepted);
  if (f) {
    // The record's own rate and channels, and its sample kind.
    const auto* p = c.record.data();
    // The rate is put together byte by byte, so the check depends neither on alignment nor on the
    // machine's byte order: 48000 is stored as 0x80, 0xBB, 0, 0 and gives 128 + 187 * 256.
    EXPECT_EQ(f->rate,
              static_cast<std::uint32_t>(p[4] | (p[5] << 8) | (p[6] << 16) | (p[7] << 24)));
    EXPECT_EQ(f->channels, p[2] | (p[3] << 8));
    EXPECT_EQ(f->kind == SampleKind::Float32, c.isFloat);
    // Ties the sample kind to the record's width: a 24-bit row needs bytesPerSample() to be 3, so
    // samples are packed, not padded to four bytes.
    EXPECT_EQ(f->bytesPerSample() * 8u, static_cast<std::uint32_t>(p[14] | (p[15] << 8)));
  }
  // Checked for refused records too. The tag is the first field as it stands, so an extensible
  // record answers 0xFFFE here whatever its sub-format.
  EXPECT_EQ(waveFormatTag(c.record.data()), c.record[0] | (c.record[1] << 8));
  // Accepted rows expect an empty refusal, which holds acceptWaveFormat and waveFormatRefusal to
  // the same limits.
  EXPECT_EQ(waveFormatRefusal(c.record.data()), c.refusal);
}

// The arguments of formatRecord are tag, channels, rate, bits and extension size, then the
// sub-format of an extensible record. A sub-format needs an extension of at least 22 bytes: 21 is
// refused even with sub-format 3 given, 30 passes. The rate limits have a row on both sides, such
// as 7999 and 8000 Hz. Row names become test names, which must be unique and made of letters,
// digits and underscores, hence Rate705_6kHz.
INSTANTIATE_TEST_SUITE_P(
    Table, MixFormat,
    ::testing::Values(
        FormatCase{"FloatTag32", formatRecord(3, 2, 48000, 32, 0), true, true, ""},
        FormatCase{"FloatTag64", formatRecord(3, 2, 48000, 64, 0), false, false,
                   "Unsupported sample format: 64-bit float"},
        FormatCase{"Pcm16", formatRecord(1, 2, 44100, 16, 0), true, false, ""},
        FormatCase{"Pcm24", formatRecord(1, 2, 44100, 24, 0), true, false, ""},
        FormatCase{"Pcm32", formatRecord(1, 1, 96000, 32, 0), true, false, ""},
        FormatCase{"Pcm8", formatRecord(1, 2, 44100, 8, 0), false, false,
                   "Unsupported sample format: 8-bit PCM"},
        FormatCase{"NoChannels", formatRecord(3, 0, 48000, 32, 0), false, false,
                   "Unsupported channel count: 0"},
        FormatCase{"OtherTag", formatRecord(2, 2, 48000, 16, 0), false, false,
                   "Unsupported sample format: ADPCM"},
        FormatCase{"ExtFloat", formatRecord(0xFFFE, 2, 48000, 32, 22, 3), true, true, ""},
        FormatCase{"ExtPcm24", formatRecord(0xFFFE, 6, 48000, 24, 22, 1), true, false, ""},
        FormatCase{"ExtPcm16", formatRecord(0xFFFE, 2, 48000, 16, 22, 1), true, false, ""},
        FormatCase{"ExtFloat64", formatRecord(0xFFFE, 2, 48000, 64, 22, 3), false, false,
                   "Unsupported sample format: 64-bit float"},
        FormatCase{"ExtFloatAs16Bits", formatRecord(0xFFFE, 2, 48000, 16, 22, 3), false, false,
                   "Unsupported sample format: 16-bit float"},
        FormatCase{"ExtOtherSubFormat", formatRecord(0xFFFE, 2, 48000, 32, 22, 2), false, false,
                   "Unsupported sample format: ADPCM"},
        FormatCase{"ExtCbSize0", formatRecord(0xFFFE, 2, 48000, 32, 0), false, false,
                   "Unsupported sample format: extensible record without its sub-format"},
        FormatCase{"ExtCbSize21", formatRecord(0xFFFE, 2, 48000, 32, 21, 3), false, false,
                   "Unsupported sample format: extensible record without its sub-format"},
        FormatCase{"ExtLongerCbSize", formatRecord(0xFFFE, 2, 48000, 32, 30, 3), true, true, ""},
        FormatCase{"RateLowest", formatRecord(3, 2, 8000, 32, 0), true, true, ""},
        FormatCase{"RateTooLow", formatRecord(3, 2, 7999, 32, 0), false, false,
                   "Unsupported sample rate: 7999 Hz"},
        FormatCase{"RateHighest", formatRecord(3, 2, 768000, 32, 0), true, true, ""},
        FormatCase{"RateTooHigh", formatRecord(3, 2, 768001, 32, 0), false, false,
                   "Unsupported sample rate: 768001 Hz"},
        FormatCase{"Rate705_6kHz", formatRecord(0xFFFE, 2, 705600, 24, 22, 1), true, false, ""},
        FormatCase{"ExtMuLaw", formatRecord(0xFFFE, 2, 8000, 8, 22, 7), false, false,
                   "Unsupported sample format: \u00B5-law"},
        FormatCase{"UnknownTag", formatRecord(0x55, 2, 44100, 0, 0), false, false,
                   "Unsupported sample format: format 0x0055"},
        // The sample format is named before the rate: it is the first thing wrong.
        FormatCase{"Pcm8AtTooHighARate", formatRecord(1, 2, 1536000, 8, 0), false, false,
                   "Unsupported sample format: 8-bit PCM"},
        FormatCase{"RateZero", formatRecord(1, 2, 0, 16, 0), false, false,
                   "Unsupported sample rate: 0 Hz"}),
    [](const auto& info) { return std::string(info.param.name); });

// The layout rules every platform applies, whatever its sample kind: the
// sound server's streams are refused by these words alone.
struct LayoutCase {
  StreamFormat fmt;
  const char* refusal;
};

// The row with rate 0 and 0 channels breaks both rules and so settles the order. The inputs use
// the limit constants but the texts spell out 7999 and 768001, so moving a limit fails here until
// the words follow.
TEST(LayoutRefusal, NamesTheChannelCountFirstThenTheRate) {
  const LayoutCase cases[] = {
      {{48000, 2, SampleKind::Float32}, ""},
      {{kMinStreamRate, 1, SampleKind::Int16}, ""},
      {{kMaxStreamRate, 8, SampleKind::Float32}, ""},
      {{kMinStreamRate - 1, 2, SampleKind::Float32}, "Unsupported sample rate: 7999 Hz"},
      {{kMaxStreamRate + 1, 2, SampleKind::Float32}, "Unsupported sample rate: 768001 Hz"},
      {{48000, 0, SampleKind::Float32}, "Unsupported channel count: 0"},
      {{0, 0, SampleKind::Int24}, "Unsupported channel count: 0"},
  };
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(layoutRefusal(c.fmt), c.refusal) << c.fmt.rate << " Hz, " << c.fmt.channels;
  }
}

}  // namespace
}  // namespace tavrin
