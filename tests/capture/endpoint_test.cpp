// The capture side's error value, UTF-16 identifiers and the default device lookup.
#include <gtest/gtest.h>

#include "capture/wasapi/render_device.h"
#include "support/fake_audio.h"

namespace tavrin {
namespace {

using test::FakeAudio;
using test::TestClock;

// Checks how capture errors are worded and compared, how UTF-16 identifiers become UTF-8, and how
// the default playback device is looked up. The first tests are pure value checks. The lookup
// tests run defaultRenderDevice against a fake audio system that records calls and held objects,
// so they can check the order of calls and that each reference and identifier is given back, on
// failure too.
TEST(CaptureErrorText, TextIsStepThenEightUpperCaseHexDigits) {
  struct {
    std::uint32_t v;
    const char* hex;
  } const cases[] = {
      {0, "00000000"},          {1, "00000001"},          {0xABCDEF, "00ABCDEF"},
      {0x80070490, "80070490"}, {0xFFFFFFFF, "FFFFFFFF"}, {0x0000FFFE, "0000FFFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex32(c.v), c.hex);

  EXPECT_EQ((CaptureError{"Opening Windows audio", 0x88890003}).message(),
            "Opening Windows audio failed (0x88890003)");
  EXPECT_EQ((CaptureError{"Unsupported audio format", 1}).message(),
            "Unsupported audio format failed (0x00000001)");
  // A refused format is no failed call: its text says what the format is.
  const CaptureError refused = CaptureError::refusal("Unsupported sample format: 8-bit PCM", 1);
  EXPECT_EQ(refused.message(), "Unsupported sample format: 8-bit PCM");
  EXPECT_EQ(refused.code, 1u);
  // Same text and code, yet unequal: equality also tells a refusal from a failed call.
  EXPECT_NE(refused, (CaptureError{"Unsupported sample format: 8-bit PCM", 1}));
}

// A platform that names its failures (the Linux sound server) shows its words in
// the brackets instead of the code; the code still tells errors apart.
TEST(CaptureErrorText, ThePlatformsOwnWordsStandInTheBrackets) {
  const CaptureError e{"Connecting to the sound server", 6, "Connection refused"};
  EXPECT_EQ(e.message(), "Connecting to the sound server failed (Connection refused)");
  // The words take part in equality, so the same step and code without them is a different error.
  EXPECT_NE(e, (CaptureError{"Connecting to the sound server", 6}));
  EXPECT_EQ((CaptureError{"Reading audio", 7, ""}).message(), "Reading audio failed (0x00000007)");
}

TEST(CaptureErrorText, FailedMeansNegative) {
  // Only the sign bit decides: 0x80000000 is a failure, while 0x08890001, with that bit clear, is
  // not.
  EXPECT_TRUE(failed(static_cast<std::int32_t>(0x80000000)));
  EXPECT_TRUE(failed(-1));
  EXPECT_FALSE(failed(0));
  EXPECT_FALSE(failed(1));  // S_FALSE and other success codes
  EXPECT_FALSE(failed(0x08890001));
}

// The pair D83C DFB5 decodes as 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5, four bytes in UTF-8.
// When a high surrogate is followed by another, only the first is replaced; the second must still
// pair with the low one after it. The last row walks the length limits: 0x7F takes one byte, 0x80
// and 0x7FF two, 0x800 three.
TEST(Utf16, DecodesToUtf8WithReplacementForUnpairedSurrogates) {
  struct {
    std::u16string in;
    std::string out;
  } const cases[] = {
      {u"", ""},
      {u"{0.0.0.00000000}.{FD47}", "{0.0.0.00000000}.{FD47}"},
      {u"caf\u00e9 \u2014 \u266f", "caf\xC3\xA9 \xE2\x80\x94 \xE2\x99\xAF"},
      {u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},  // surrogate pair
      {std::u16string{u'a', 0xD83C, u'b'},
       "a\xEF\xBF\xBD"
       "b"},  // lone high
      {std::u16string{0xDFB5, u'x'},
       "\xEF\xBF\xBD"
       "x"},                                     // lone low
      {std::u16string{0xD83C}, "\xEF\xBF\xBD"},  // high at the end
      {std::u16string{0xD83C, 0xD83C, 0xDFB5}, "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
      {std::u16string{0xFFFF, 0x7F, 0x80, 0x7FF, 0x800},
       "\xEF\xBF\xBF\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
  };
  for (const auto& c : cases) {
    const std::u16string copy = c.in;
    EXPECT_EQ(utf16PtrToString(c.in.c_str()), c.out);
    EXPECT_EQ(c.in, copy);  // read only
  }
  EXPECT_EQ(utf16PtrToString(nullptr), "");
  // No length is passed, so the first zero unit ends the text and whatever follows it is ignored.
  const char16_t stopsAtZero[] = {u'a', 0, u'b', 0};
  EXPECT_EQ(utf16PtrToString(stopsAtZero), "a");
}

// The enumerator made in SetUp is not released by the tests, so it remains in the held list even
// after a lookup has cleaned up. The clock is declared before the fake that is built on it, since
// members are constructed in declaration order.
struct Lookup : ::testing::Test {
  TestClock clock;
  FakeAudio audio{clock};
  ComRef enumerator = nullptr;
  void SetUp() override { ASSERT_EQ(audio.CoCreateInstance(kClsctxAll, &enumerator), 0); }
};

TEST_F(Lookup, FindsTheDefaultDeviceAndFreesTheIdentifierAfterConverting) {
  audio.ids = {{test::Nanos{0}, u"{dev-\u00e9}"}};
  {
    // The inner block ends this object's life before the call list is compared, which is how the
    // device's release gets into that list.
    RenderDevice d = defaultRenderDevice(audio, enumerator);
    EXPECT_FALSE(d.err);
    ASSERT_TRUE(d.device);
    EXPECT_EQ(d.id, "{dev-\xC3\xA9}");
    // The identifier is absent here although the result is still alive: the text was copied and
    // the original freed within the lookup.
    EXPECT_EQ(audio.held(), (std::vector<std::string>{"enumerator", "device1"}));
  }
  // The first entry comes from SetUp. The free must follow GetId, and the device's release comes
  // last, when the result is destroyed.
  EXPECT_EQ(audio.calls, (std::vector<std::string>{
                             "CoCreateInstance 23", "GetDefaultAudioEndpoint enumerator 0 0",
                             "GetId device1", "CoTaskMemFree id1", "Release device1"}));
  EXPECT_TRUE(audio.problems.empty());
}

TEST_F(Lookup, FailedLookupGivesTheErrorAndNothingToRelease) {
  audio.results["GetDefaultAudioEndpoint"] = {test::E_NOTFOUND};
  {
    RenderDevice d = defaultRenderDevice(audio, enumerator);
    ASSERT_TRUE(d.err);
    EXPECT_EQ(d.err->message(), "Finding the default playback device failed (0x80070490)");
    EXPECT_FALSE(d.device);
    EXPECT_EQ(d.id, "");
  }
  EXPECT_EQ(audio.held(), (std::vector<std::string>{"enumerator"}));
  // Without a device there is nothing to ask for an identifier, so the lookup must stop at the
  // first failed call.
  EXPECT_EQ(audio.count("GetId"), 0u);
  EXPECT_TRUE(audio.problems.empty());
}

TEST_F(Lookup, DeviceWithoutIdentifierIsStillUsed) {
  // The failure has to last, because two lookups follow and both need a device without an
  // identifier.
  audio.alwaysFail["GetId"] = test::E_FAIL_;
  {
    RenderDevice a = defaultRenderDevice(audio, enumerator);
    RenderDevice b = defaultRenderDevice(audio, enumerator);
    EXPECT_FALSE(a.err);
    EXPECT_TRUE(a.device);
    EXPECT_EQ(a.id, "");
    EXPECT_EQ(a.id, b.id);  // two such devices compare equal
  }
  // A failed GetId hands over no string, so nothing may be freed.
  EXPECT_EQ(audio.count("CoTaskMemFree"), 0u);
  EXPECT_EQ(audio.held(), (std::vector<std::string>{"enumerator"}));
  EXPECT_TRUE(audio.problems.empty());
}

}  // namespace
}  // namespace tavrin
