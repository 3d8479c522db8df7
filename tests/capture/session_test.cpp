// One capture session against the scripted platform, in simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "analysis/constants.h"
#include "analysis/decimator.h"
#include "audio/mono_fold.h"
#include "capture/session.h"
#include "support/fake_audio.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::ClockStopped;
using test::FakeAudio;
using test::Nanos;
using test::Packet;
using test::TestClock;

// Runs captureOnce until it returns or simulated time reaches `until` after the
// session began; records every block on its way to the analyzer.
struct Rig {
  Exchange ex;
  TestClock clock;
  FakeAudio audio{clock};
  std::vector<std::vector<float>> blocks;
  std::vector<Nanos> blockTimes;  // session time of each block
  std::optional<CaptureError> result;
  bool quiet = false;  // ended because the stream delivered nothing
  bool stillStreaming = false;
  Nanos endedAt{};

  void run(Nanos until) {
    clock.deadline = TestClock::kStart + until;
    try {
      const SessionEnd end = test::wasapiSession(ex, audio, clock, [&](std::span<const float> b) {
        blocks.emplace_back(b.begin(), b.end());
        blockTimes.push_back(clock.t - TestClock::kStart);
      });
      result = end.err;
      quiet = end.quiet;
    } catch (const ClockStopped&) {
      stillStreaming = true;
    }
    endedAt = clock.t - TestClock::kStart;
  }
};

std::vector<std::uint8_t> stereoFloat(std::uint32_t frames, float l, float r) {
  std::vector<std::uint8_t> b;
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (float x : {l, r}) {
      const auto u = std::bit_cast<std::uint32_t>(x);
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
    }
  }
  return b;
}

Packet audioPacket(Nanos at, std::uint32_t frames, float l, float r) {
  return Packet{at, frames, frames, 0, stereoFloat(frames, l, r)};
}

const std::vector<std::string> kTearDown = {"Stop client",          "Release capture",
                                            "CoTaskMemFree format", "Release client",
                                            "Release device1",      "Release enumerator"};

TEST(Session, SetsUpInOrderWithTheFixedArgumentsAndTearsDownInReverse) {
  Rig r;
  r.run(25ms);  // two polls
  ASSERT_TRUE(r.stillStreaming);
  const std::vector<std::string> want = {
      "CoCreateInstance 23",
      "GetDefaultAudioEndpoint enumerator 0 0",
      "GetId device1",
      "CoTaskMemFree id1",
      "Activate device1 23",
      "GetMixFormat client",
      "Initialize client 0 131072 2000000 0 format",
      "GetService client",
      "Start client",
      "GetNextPacketSize capture",
      "GetNextPacketSize capture",
      "Stop client",
      "Release capture",
      "CoTaskMemFree format",
      "Release client",
      "Release device1",
      "Release enumerator",
  };
  EXPECT_EQ(r.audio.calls, want);
  EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
  EXPECT_TRUE(r.audio.held().empty());
  EXPECT_EQ(r.clock.sleeps, (std::vector<Nanos>{10ms, 10ms, 10ms}));
  const CaptureStatus st = readStatus(r.ex);
  EXPECT_EQ(st.statusText, "Listening to your PC's audio");
  EXPECT_TRUE(st.capturing);
}

// Every way out of a session gives back exactly what was acquired, in reverse.
struct ExitCase {
  const char* name;
  std::function<void(FakeAudio&)> script;
  std::optional<CaptureError> want;
  std::vector<std::string> givenBack;  // after the identifier of set-up is freed
  bool streamed;
};

class SessionExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(SessionExit, ReleasesWhatWasAcquiredInReverseOrder) {
  const ExitCase& c = GetParam();
  Rig r;
  c.script(r.audio);
  r.run(10s);
  ASSERT_FALSE(r.stillStreaming);
  EXPECT_EQ(r.result, c.want);
  std::vector<std::string> back = r.audio.givenBack();
  if (!back.empty() && back.front() == "CoTaskMemFree id1") back.erase(back.begin());
  EXPECT_EQ(back, c.givenBack);
  EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
  EXPECT_TRUE(r.audio.held().empty());
  // The way out leaves the status alone: the supervisor writes it.
  const CaptureStatus st = readStatus(r.ex);
  EXPECT_EQ(st.capturing, c.streamed);
  EXPECT_EQ(st.statusText, c.streamed ? kStatusListening : kStatusStarting);
}

std::function<void(FakeAudio&)> failOn(const char* op, std::int32_t code) {
  return [=](FakeAudio& a) { a.alwaysFail[op] = code; };
}

constexpr auto kCode = static_cast<std::int32_t>(0x88890003);
constexpr std::uint32_t kU = 0x88890003;

std::vector<std::string> tail(std::size_t n) {
  return {kTearDown.end() - static_cast<std::ptrdiff_t>(n), kTearDown.end()};
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionExit,
    ::testing::Values(
        ExitCase{"CoCreateInstance",
                 failOn("CoCreateInstance", kCode),
                 CaptureError{"Opening Windows audio", kU},
                 {},
                 false},
        ExitCase{"GetDefaultAudioEndpoint", failOn("GetDefaultAudioEndpoint", test::E_NOTFOUND),
                 CaptureError{"Finding the default playback device", 0x80070490}, tail(1), false},
        ExitCase{"Activate", failOn("Activate", kCode),
                 CaptureError{"Opening the playback device", kU}, tail(2), false},
        ExitCase{"GetMixFormat", failOn("GetMixFormat", kCode),
                 CaptureError{"Reading the audio format", kU}, tail(3), false},
        ExitCase{"FormatRefused",
                 [](FakeAudio& a) { a.format = test::formatRecord(0xFFFE, 2, 48000, 32, 0); },
                 CaptureError::refusal(
                     "Unsupported sample format: extensible record without its sub-format", 0xFFFE),
                 tail(4), false},
        ExitCase{"RateRefused",
                 [](FakeAudio& a) { a.format = test::formatRecord(3, 2, 800000, 32, 0); },
                 CaptureError::refusal("Unsupported sample rate: 800000 Hz", 3), tail(4), false},
        ExitCase{"Initialize", failOn("Initialize", kCode),
                 CaptureError{"Starting loopback capture", kU}, tail(4), false},
        ExitCase{"GetService", failOn("GetService", kCode),
                 CaptureError{"Opening the capture stream", kU}, tail(4), false},
        ExitCase{"Start", failOn("Start", kCode), CaptureError{"Starting audio capture", kU},
                 tail(5), false},
        ExitCase{"GetNextPacketSize",
                 [](FakeAudio& a) {
                   a.results["GetNextPacketSize"] = {0, 0, 0, kCode};
                 },
                 CaptureError{"Reading audio", kU}, tail(6), true},
        ExitCase{"GetBuffer",
                 [](FakeAudio& a) {
                   a.packets.push_back(audioPacket(50ms, 480, 0.1f, 0.1f));
                   a.alwaysFail["GetBuffer"] = kCode;
                 },
                 CaptureError{"Reading audio", kU}, tail(6), true},
        ExitCase{"DeviceChanged",
                 [](FakeAudio& a) {
                   a.ids.push_back({1s, u"{device-B}"});
                 },
                 std::nullopt,
                 [] {
                   std::vector<std::string> v = {"CoTaskMemFree id2", "Release device2"};
                   v.insert(v.end(), kTearDown.begin(), kTearDown.end());
                   return v;
                 }(),
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, DrainsEveryWaitingPacketAndReleasesEachBufferBeforeFeeding) {
  Rig r;
  r.audio.packets.push_back(audioPacket(0ms, 480, 0.5f, 0.25f));
  r.audio.packets.push_back(audioPacket(0ms, 240, -1.0f, 1.0f));
  r.audio.packets.push_back(audioPacket(20ms, 480, 1.0f, 1.0f));
  std::vector<std::string> lastCallAtFeed;
  r.clock.deadline = TestClock::kStart + 25ms;
  try {
    test::wasapiSession(r.ex, r.audio, r.clock, [&](std::span<const float> b) {
      r.blocks.emplace_back(b.begin(), b.end());
      lastCallAtFeed.push_back(r.audio.calls.back());
    });
  } catch (const ClockStopped&) {
  }
  ASSERT_EQ(r.blocks.size(), 3u);
  EXPECT_EQ(r.blocks[0], std::vector<float>(480, 0.375f));
  EXPECT_EQ(r.blocks[1], std::vector<float>(240, 0.0f));
  EXPECT_EQ(r.blocks[2], std::vector<float>(480, 1.0f));
  EXPECT_EQ(lastCallAtFeed,
            (std::vector<std::string>{"ReleaseBuffer capture 480", "ReleaseBuffer capture 240",
                                      "ReleaseBuffer capture 480"}));
  // First poll: three size queries for two packets; second poll: two for one.
  EXPECT_EQ(r.audio.count("GetNextPacketSize"), 5u);
  EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
}

// Packets the platform marks silent, hands over without data or with no frames.
struct OddPacketCase {
  const char* name;
  Packet p;
  std::size_t wantFrames;
  std::uint32_t released;
};

class OddPacket : public ::testing::TestWithParam<OddPacketCase> {};

TEST_P(OddPacket, FeedsZerosAndCountsAsAudio) {
  const OddPacketCase& c = GetParam();
  Rig r;
  r.audio.packets.push_back(c.p);
  r.run(105ms);  // 95 ms after the packet: no silence fill may follow it
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0], std::vector<float>(c.wantFrames, 0.0f));
  EXPECT_EQ(r.audio.count("ReleaseBuffer capture " + std::to_string(c.released)), 1u);
  EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, OddPacket,
    ::testing::Values(OddPacketCase{"FlaggedSilent",
                                    Packet{10ms, 480, 480, kBufferFlagsSilent,
                                           stereoFloat(480, 0.9f, 0.9f)},
                                    480, 480},
                      OddPacketCase{"NullData", Packet{10ms, 480, 480, 0, {}}, 480, 480},
                      OddPacketCase{"ZeroFramesFromGetBuffer",
                                    Packet{10ms, 480, 0, 0, stereoFloat(1, 1, 1)}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A packet of stereo float whose bytes are all zero but one: wherever that byte
// sits, the block fed is the fold of the packet, not silence; with no such byte,
// it is exact zeros.
TEST(Session, APacketWithOneByteNotZeroIsFoldedWhereverTheByteIs) {
  constexpr std::uint32_t kFrames = 480;
  const std::size_t bytes = kFrames * 8;
  struct Case {
    const char* name;
    std::optional<std::size_t> at;  // the byte that is not zero
    std::size_t frame;              // the frame it belongs to
  };
  const Case cases[] = {{"none", std::nullopt, 0},
                        {"the first", 3, 0},
                        {"one in the middle", bytes / 2 + 7, kFrames / 2},
                        {"the last", bytes - 1, kFrames - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    std::vector<std::uint8_t> data(bytes, 0);
    if (c.at) data[*c.at] = 0x3f;  // the top byte of a float: ±1.5 or so
    r.audio.packets.push_back(Packet{10ms, kFrames, kFrames, 0, data});
    r.run(15ms);
    ASSERT_EQ(r.blocks.size(), 1u);
    std::vector<float> want(kFrames, 0.0f);
    if (c.at) foldFrames(data.data(), kFrames, StreamFormat{48000, 2, SampleKind::Float32}, want);
    EXPECT_EQ(r.blocks[0], want);
    EXPECT_EQ(std::count(r.blocks[0].begin(), r.blocks[0].end(), 0.0f),
              static_cast<std::ptrdiff_t>(c.at ? kFrames - 1 : kFrames));
    if (c.at) {
      EXPECT_NE(r.blocks[0][c.frame], 0.0f);
    }
  }
}

// Silence fill at 48000 Hz: a packet at 10 ms, then the next poll comes late.
struct GapCase {
  const char* name;
  Nanos stall;  // extra time taken by the poll after the packet
  std::optional<std::size_t> fill;
};

class Gap : public ::testing::TestWithParam<GapCase> {};

TEST_P(Gap, FeedsAsManyZerosAsTheGapHoldsTruncated) {
  const GapCase& c = GetParam();
  Rig r;
  r.audio.packets.push_back(audioPacket(10ms, 480, 0.1f, 0.1f));
  r.clock.stalls = {0ns, c.stall};
  r.run(20ms + c.stall + 5ms);  // the packet's poll and the late one
  ASSERT_GE(r.blocks.size(), 1u);
  if (c.fill) {
    // One fill, in pieces of at most one second of zeros.
    std::vector<float> zeros;
    for (std::size_t i = 1; i < r.blocks.size(); ++i) {
      EXPECT_LE(r.blocks[i].size(), 48000u);
      EXPECT_EQ(r.blockTimes[i], r.blockTimes[1]);
      zeros.insert(zeros.end(), r.blocks[i].begin(), r.blocks[i].end());
    }
    EXPECT_EQ(zeros, std::vector<float>(*c.fill, 0.0f));
  } else {
    EXPECT_EQ(r.blocks.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Gap,
    ::testing::Values(GapCase{"Exactly100ms", 90ms, std::nullopt},
                      GapCase{"JustOver100ms", 90ms + 1ns, 4800}, GapCase{"Gap150ms", 140ms, 7200},
                      GapCase{"Gap150msAndAlmostOneSample", 140ms + 20us, 7200},
                      GapCase{"GapOneAndAHalfSeconds", 1490ms, 72000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, WithoutPacketsFillsAtTheFirstPollBeyond100ms) {
  Rig r;
  r.run(235ms);
  ASSERT_EQ(r.blockTimes, (std::vector<Nanos>{110ms, 220ms}));
  EXPECT_EQ(r.blocks[0].size(), 5280u);
  EXPECT_EQ(r.blocks[1].size(), 5280u);
  // Every block is published: the zeros show as silence.
  const Snapshot s = readSnapshot(r.ex);
  EXPECT_EQ(s.silent, 20.0 / 93.75);  // 10560 samples = 20 whole hops
}

// A long stall (a computer waking from sleep): of the gap, at most 3 s are fed
// as zeros, in pieces of at most one second; whole hops of the rest are counted
// as silence without being fed, and the part of a hop left over is fed, so the
// silence shown is the whole gap, hop for hop, as if every zero had been fed.
struct StallCase {
  const char* name;
  std::uint32_t rate;
  Nanos stall;        // the poll after the session's first one comes this late
  std::int64_t fed;   // zeros fed
  std::int64_t hops;  // hops of silence the snapshot shows, at the engine's rate
};

class Stall : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stall, FeedsAtMostThreeSecondsAndCountsTheRest) {
  const StallCase& c = GetParam();
  Rig r;
  r.audio.format = test::floatExtensible(2, c.rate);
  r.clock.stalls = {c.stall};
  r.run(c.stall + 15ms);
  std::int64_t fed = 0;
  for (const auto& b : r.blocks) {
    EXPECT_LE(b.size(), c.rate);
    fed += static_cast<std::int64_t>(b.size());
  }
  EXPECT_EQ(fed, c.fed);
  // Above 48 kHz the engine works at rate / factor, and so do its hops.
  const double engineRate =
      static_cast<double>(c.rate) / static_cast<double>(decimationFactor(c.rate));
  EXPECT_EQ(readSnapshot(r.ex).silent,
            static_cast<double>(c.hops) / (engineRate / static_cast<double>(kHop)));
  EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
  EXPECT_TRUE(r.audio.held().empty());
}

// The gap is the stall plus the 10 ms poll. 3.5 s at 48 kHz: 168000 samples, 144000
// (3 s) fed at least; 46 whole hops (23552) of the other 24000 counted, 448 fed.
// 10 min: 28800480 samples, 55969 hops counted, 144352 fed, 56250 hops shown.
// 8 h at 384 kHz, decimated by 8 before the engine, so a hop spans 4096 samples:
// 11059203840 samples, 2699719 hops counted, 1154816 fed (281 hops), 2700000 shown.
INSTANTIATE_TEST_SUITE_P(
    Table, Stall,
    ::testing::Values(StallCase{"ThreeSecondsAllFed", 48000, 2990ms, 144000, 281},
                      StallCase{"ThreeAndAHalfSeconds", 48000, 3490ms, 144448, 328},
                      StallCase{"TenMinutes", 48000, 10min, 144352, 56250},
                      StallCase{"EightHoursAt384kHz", 384000, 8h, 1154816, 2700000}),
    [](const auto& info) { return std::string(info.param.name); });

// The default device is asked for again at the first poll more than 2 s after
// the previous check.
struct CheckCase {
  const char* name;
  std::function<void(FakeAudio&)> script;
  std::optional<Nanos> endsAt;  // none: still streaming at 5 s
  std::size_t lookups;          // GetDefaultAudioEndpoint calls, set-up included
};

class DeviceCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DeviceCheck, EndsTheSessionOnlyWhenTheIdentifierChanged) {
  const CheckCase& c = GetParam();
  Rig r;
  c.script(r.audio);
  r.run(5s);
  if (c.endsAt) {
    ASSERT_FALSE(r.stillStreaming);
    EXPECT_FALSE(r.result);  // no error: the device changed
    EXPECT_EQ(r.endedAt, *c.endsAt);
  } else {
    EXPECT_TRUE(r.stillStreaming);
  }
  EXPECT_EQ(r.audio.count("GetDefaultAudioEndpoint"), c.lookups);
  EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
  EXPECT_TRUE(r.audio.held().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceCheck,
    ::testing::Values(CheckCase{"SameDevice", [](FakeAudio&) {}, std::nullopt, 3},
                      CheckCase{"ChangedSeenAtFirstCheckPastTwoSeconds",
                                [](FakeAudio& a) {
                                  a.ids.push_back({500ms, u"{device-B}"});
                                },
                                2010ms, 2},
                      CheckCase{"ChangedJustAfterACheck",
                                [](FakeAudio& a) {
                                  a.ids.push_back({2011ms, u"{device-B}"});
                                },
                                4020ms, 3},
                      CheckCase{"FailedCheckIgnored",
                                [](FakeAudio& a) {
                                  a.ids.push_back({500ms, u"{device-B}"});
                                  a.results["GetDefaultAudioEndpoint"] = {0, test::E_NOTFOUND};
                                },
                                4020ms, 3},
                      CheckCase{"BothIdentifiersEmpty",
                                [](FakeAudio& a) { a.alwaysFail["GetId"] = test::E_FAIL_; },
                                std::nullopt, 3},
                      CheckCase{"EmptyThenKnown",
                                [](FakeAudio& a) { a.results["GetId"] = {test::E_FAIL_}; }, 2010ms,
                                2},
                      CheckCase{"KnownThenEmpty",
                                [](FakeAudio& a) {
                                  a.results["GetId"] = {0, test::E_FAIL_};
                                },
                                2010ms, 2},
                      CheckCase{"PrefixIsNotEqual",
                                [](FakeAudio& a) {
                                  a.ids.push_back({1s, u"{device-A}x"});
                                },
                                2010ms, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, AnalyzesAtTheDeviceRate) {
  Rig r;
  r.audio.format = test::formatRecord(1, 2, 44100, 16, 0);
  r.clock.stalls = {500ms};  // one fill of 0.51 s: 22491 samples, 43 whole hops
  r.run(515ms);
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].size(), 22491u);
  EXPECT_EQ(readSnapshot(r.ex).silent, 43.0 / (44100.0 / static_cast<double>(kHop)));
}

// --- the generation protocol ---

TEST(Session, AdoptsTheResetGenerationCurrentAtItsStart) {
  Rig r;
  r.ex.resetGen = 5;
  r.run(115ms);
  const Snapshot s = readSnapshot(r.ex);
  EXPECT_EQ(s.gen, 5);
  EXPECT_GT(s.silent, 0.0);  // shown, not treated as stale
}

TEST(FeedBlock, ThreePressesBetweenBlocksGiveOneResetAndTheLatestGeneration) {
  Exchange ex;
  CaptureStream s{Analyzer(48000.0), ex.resetGen.load()};
  const std::vector<float> block(512, 0.25f);
  feedBlock(ex, s, block);
  EXPECT_EQ(s.a.reading().Generation, 1);
  EXPECT_EQ(readSnapshot(ex).rms, 0.25f);

  ex.resetGen.fetch_add(1);
  ex.resetGen.fetch_add(1);
  ex.resetGen.fetch_add(1);
  EXPECT_EQ(readSnapshot(ex).rms, 0.0f);  // the old generation is not shown

  feedBlock(ex, s, std::vector<float>(100, 0.5f));
  EXPECT_EQ(s.a.reading().Generation, 2);  // exactly one Reset
  EXPECT_EQ(s.gen, 3);
  EXPECT_EQ(s.a.samplesIntoHop(), 100);  // reset before the block was fed
  const Snapshot shown = readSnapshot(ex);
  EXPECT_EQ(shown.gen, 3);
  EXPECT_EQ(shown.rms, 0.25f);  // RMS survives a reset; the snapshot is shown

  feedBlock(ex, s, block);
  EXPECT_EQ(s.a.reading().Generation, 2);  // no press, no reset
}

TEST(FeedBlock, ResetsBeforeTheBlockThatFollowsAPressDuringStreaming) {
  Rig r;
  r.audio.packets.push_back(audioPacket(10ms, 512, 0.5f, 0.5f));
  r.audio.packets.push_back(audioPacket(30ms, 100, 0.5f, 0.5f));
  r.clock.onWake = [&](Nanos t) {
    if (t == TestClock::kStart + 20ms) r.ex.resetGen.fetch_add(1);
  };
  r.run(35ms);
  const Snapshot s = readSnapshot(r.ex);
  EXPECT_EQ(s.gen, 1);
  // The 512 samples before the press made one hop; the reset threw away the
  // history, so the 100 after it did not complete another.
  EXPECT_EQ(s.rms, 0.5f);
}

}  // namespace
}  // namespace tavrin
