// captureLoop: the status the window reads after each session, and the retries.
#include <gtest/gtest.h>

#include "capture/session.h"
#include "support/fake_audio.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::ClockStopped;
using test::FakeAudio;
using test::Nanos;
using test::TestClock;

// ClockStopped is the expected way out of the loop. `until` counts from kStart, while the clock's
// deadline is absolute; a sleep that ends exactly on the deadline still completes, because only a
// later end throws.
void runLoop(Exchange& ex, FakeAudio& audio, TestClock& clock, Nanos until) {
  clock.deadline = TestClock::kStart + until;
  EXPECT_THROW(test::wasapiLoop(ex, audio, clock), ClockStopped);
}

struct FailCase {
  const char* name;
  std::function<void(FakeAudio&)> script;
  const char* status;
};

class LoopStatus : public ::testing::TestWithParam<FailCase> {};

// Each failure leaves its own text with `capturing` false for the pause before
// the next attempt (the clock stops the loop inside that pause).
TEST_P(LoopStatus, FailureBecomesItsTextWithRetrying) {
  const FailCase& c = GetParam();
  Exchange ex;
  TestClock clock;
  FakeAudio audio(clock);
  c.script(audio);
  // 500 ms leaves the first attempt time to fail, even in the rows that fail while polling, but
  // the 1 s pause after it cannot complete. The status read below is therefore the one left by
  // that first failure.
  runLoop(ex, audio, clock, 500ms);
  const CaptureStatus st = readStatus(ex);
  EXPECT_EQ(st.statusText, c.status);
  EXPECT_FALSE(st.capturing);
  // TestClock::sleep stores the duration before it checks the deadline, so the pause that threw is
  // still the last entry.
  EXPECT_EQ(clock.sleeps.back(), 1s);
  EXPECT_TRUE(audio.held().empty());
}

// The cast makes codes such as 0x88890004 negative, which the fake treats as failure: it then
// hands out no object. `op` is captured as a pointer, so pass a string literal or something else
// that outlives the script.
std::function<void(FakeAudio&)> failOn(const char* op, std::uint32_t code) {
  return [=](FakeAudio& a) { a.alwaysFail[op] = static_cast<std::int32_t>(code); };
}

// The expected text is compared whole, retry suffix included. The row names become part of the
// test names, so GoogleTest needs them unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LoopStatus,
    ::testing::Values(
        FailCase{"CoCreateInstance", failOn("CoCreateInstance", 0x800401F0),
                 "Opening Windows audio failed (0x800401F0) — retrying…"},
        FailCase{"GetDefaultAudioEndpoint", failOn("GetDefaultAudioEndpoint", 0x80070490),
                 "Finding the default playback device failed (0x80070490) — retrying…"},
        FailCase{"Activate", failOn("Activate", 0x88890004),
                 "Opening the playback device failed (0x88890004) — retrying…"},
        FailCase{"GetMixFormat", failOn("GetMixFormat", 0x8007000E),
                 "Reading the audio format failed (0x8007000E) — retrying…"},
        FailCase{"ExtensibleWithoutExtension",
                 [](FakeAudio& a) { a.format = test::formatRecord(0xFFFE, 2, 48000, 32, 0); },
                 "Unsupported sample format: extensible record without its sub-format — "
                 "retrying…"},
        FailCase{"EightBitPcm",
                 [](FakeAudio& a) { a.format = test::formatRecord(1, 2, 48000, 8, 0); },
                 "Unsupported sample format: 8-bit PCM — retrying…"},
        FailCase{"RateOutOfRange",
                 [](FakeAudio& a) { a.format = test::formatRecord(3, 2, 4000, 32, 0); },
                 "Unsupported sample rate: 4000 Hz — retrying…"},
        FailCase{"RateAbove768kHz",
                 [](FakeAudio& a) { a.format = test::formatRecord(3, 2, 1536000, 32, 0); },
                 "Unsupported sample rate: 1536000 Hz — retrying…"},
        FailCase{"SixtyFourBitFloat",
                 [](FakeAudio& a) { a.format = test::formatRecord(0xFFFE, 2, 48000, 64, 22, 3); },
                 "Unsupported sample format: 64-bit float — retrying…"},
        FailCase{"Initialize", failOn("Initialize", 0x88890008),
                 "Starting loopback capture failed (0x88890008) — retrying…"},
        FailCase{"GetService", failOn("GetService", 0x88890003),
                 "Opening the capture stream failed (0x88890003) — retrying…"},
        FailCase{"Start", failOn("Start", 0x88890002),
                 "Starting audio capture failed (0x88890002) — retrying…"},
        FailCase{"GetNextPacketSize", failOn("GetNextPacketSize", 0x88890004),
                 "Reading audio failed (0x88890004) — retrying…"},
        FailCase{"GetBuffer",
                 [](FakeAudio& a) {
                   // A packet has to be waiting, because with an empty queue GetNextPacketSize
                   // reports 0 frames and nothing calls for GetBuffer.
                   a.packets.push_back(test::Packet{0ms, 480, 480, 0, {}});
                   a.alwaysFail["GetBuffer"] = static_cast<std::int32_t>(0x88890001u | 0x80000000u);
                 },
                 "Reading audio failed (0x88890001) — retrying…"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loop, RetriesEverySecondAndInitialisesComOnce) {
  Exchange ex;
  TestClock clock;
  FakeAudio audio(clock);
  audio.alwaysFail["GetDefaultAudioEndpoint"] = test::E_NOTFOUND;
  EXPECT_EQ(readStatus(ex).statusText, "Starting…");
  EXPECT_FALSE(readStatus(ex).capturing);

  // Failing takes no simulated time, so the attempts fall on whole seconds. The sixth pause would
  // end at 6 s, past 5.5 s, and throws, but it is already recorded: six attempts, six sleeps.
  runLoop(ex, audio, clock, 5500ms);
  EXPECT_EQ(audio.calls.front(), "CoInitializeEx 0");
  EXPECT_EQ(audio.count("CoInitializeEx"), 1u);
  EXPECT_EQ(audio.count("CoCreateInstance"), 6u);  // at 0, 1, 2, 3, 4 and 5 s
  EXPECT_EQ(clock.sleeps, std::vector<Nanos>(6, 1s));
  EXPECT_TRUE(audio.problems.empty());
  EXPECT_TRUE(audio.held().empty());
}

TEST(Loop, DeviceChangeShowsSwitchingThenListeningAgain) {
  Exchange ex;
  TestClock clock;
  FakeAudio audio(clock);
  audio.ids = {{0s, u"{A}"}, {500ms, u"{B}"}};
  // What the window would read at every wake of the capture thread.
  std::vector<std::pair<std::string, bool>> seen;
  // Runs inside sleep, after time has advanced and before the loop goes on. Storing a status only
  // when it differs from the last one reduces the many wakes to the sequence of changes.
  clock.onWake = [&](Nanos) {
    const CaptureStatus st = readStatus(ex);
    if (seen.empty() || seen.back() != std::pair{st.statusText, st.capturing}) {
      seen.emplace_back(st.statusText, st.capturing);
    }
  };
  // Noticed at 2.01 s; the new session opens at 3.01 s and listens once the new
  // output sounds (a quiet hum from 3 s on).
  for (int p = 0; p < 50; ++p) {
    // A frame is 2 channels of 4-byte floats, hence 480 * 8 bytes for 10 ms at 48 kHz. Four 0x3C
    // bytes read as a float of about 0.0115, quiet but not zero. The 50 packets last from 3.00 to
    // 3.50 s, up to the deadline.
    audio.packets.push_back(
        test::Packet{3s + p * 10ms, 480, 480, 0, std::vector<std::uint8_t>(480 * 8, 0x3C)});
  }
  runLoop(ex, audio, clock, 3500ms);
  const std::vector<std::pair<std::string, bool>> want = {
      {"Listening to your PC's audio", true},
      {"Switching audio device…", true},  // from the notice until the new output sounds
      {"Listening to your PC's audio", true},
  };
  EXPECT_EQ(seen, want);
  EXPECT_EQ(audio.count("CoCreateInstance"), 2u);
  EXPECT_EQ(audio.count("Start"), 2u);
  EXPECT_TRUE(audio.problems.empty());
}

TEST(Loop, FailureWhileStreamingTurnsCapturingOffWithTheNewText) {
  Exchange ex;
  TestClock clock;
  FakeAudio audio(clock);
  // Two successes, then the failure. Once the queue is used up calls succeed again, which lets the
  // next session stream.
  audio.results["GetNextPacketSize"] = {0, 0, static_cast<std::int32_t>(0x88890004)};
  std::vector<std::pair<std::string, bool>> seen;
  clock.onWake = [&](Nanos) {
    const CaptureStatus st = readStatus(ex);
    seen.emplace_back(st.statusText, st.capturing);
  };
  runLoop(ex, audio, clock, 1500ms);
  // Polls at 10 and 20 ms stream; the third fails; then the pause; then the next
  // session streams again.
  ASSERT_GE(seen.size(), 4u);
  // The third wake comes before the third poll, so it still reads the streaming status. The fourth
  // is the end of the pause, when the failure text has not been replaced yet.
  EXPECT_EQ(seen[2], (std::pair<std::string, bool>{"Listening to your PC's audio", true}));
  EXPECT_EQ(seen[3],
            (std::pair<std::string, bool>{"Reading audio failed (0x88890004) — retrying…", false}));
  EXPECT_EQ(seen.back(), (std::pair<std::string, bool>{"Listening to your PC's audio", true}));
}

}  // namespace
}  // namespace tavrin
