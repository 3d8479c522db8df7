// A stream that goes quiet (no packet at all, not even silence) for 5 s is
// reopened at once by captureLoop, carrying its analysis: unseen when the reopen
// works, "No audio" with the reason when it fails. Where a platform's stream can
// be stuck on zeros (the sound server's, after a suspend of its output), 10 s of
// nothing but exact zeros is reopened the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

#include "capture/session.h"
#include "capture/wasapi/wasapi_stream.h"
#include "support/fake_audio.h"
#include "testmusic/synth.h"
#include "ui/view.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::ClockStopped;
using test::FakeAudio;
using test::Nanos;
using test::Packet;
using test::TestClock;

// 10 ms stereo float packets at 48 kHz from `from` on, for `seconds`: a kick at
// 120 BPM under an A minor chord, so the analysis finds a key and a tempo.
void playMusic(FakeAudio& audio, Nanos from, int seconds) {
  constexpr std::uint32_t kFrames = 480;
  ClickSpec spec;
  spec.rate = 48000;
  spec.seconds = seconds;
  spec.bpm = 120;
  spec.kickHz = 60;
  spec.click = 0;
  spec.floorHz = 7919;  // a faint high tone, no noise
  spec.chords = {{220.0, 261.63, 329.63}};
  const std::vector<float> music = clickMusic(spec);
  std::size_t i = 0;
  for (int p = 0; p < seconds * 100; ++p) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kFrames * 8);
    for (std::uint32_t f = 0; f < kFrames; ++f, ++i) {
      const auto u = std::bit_cast<std::uint32_t>(music[i]);
      for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
      }
    }
    audio.packets.push_back(Packet{from + p * 10ms, kFrames, kFrames, 0, std::move(bytes)});
  }
}

// Packets flagged silent every 10 ms: what a live stream delivers while nothing plays.
void playSilentPackets(FakeAudio& audio, Nanos from, int seconds) {
  for (int p = 0; p < seconds * 100; ++p) {
    audio.packets.push_back(Packet{from + p * 10ms, 480, 480, kBufferFlagsSilent, {}});
  }
}

// A packet of exact zeros (not flagged silent) every 10 ms from `from` on.
void playZeros(FakeAudio& audio, Nanos from, int seconds) {
  for (int p = 0; p < seconds * 100; ++p) {
    audio.packets.push_back(
        Packet{from + p * 10ms, 480, 480, 0, std::vector<std::uint8_t>(480 * 8, 0)});
  }
}

// How a scripted stream waits: it polls (the default wait), it waits for its
// packets like the sound server's, or it is the WASAPI stream that sleeps
// through silence (the program's).
enum class WaitMode { Poll, ForPackets, WasapiResting };

// What the scripted streams of one run share: the device and its clock, whether
// their zeros may be stale, how they wait, and where each opening (with its time)
// and the state before each wait are noted.
struct ScriptSetup {
  FakeAudio& audio;
  TestClock& clock;
  bool zeroRule;
  WaitMode waits;
  std::vector<Nanos>& opens;
  std::function<void()> beforeWait;
};

// WASAPI streams over the scripted device with two knobs: whether they say, like
// the sound server's, that their zeros may be stale (the session's zero rule over
// the same script), and how they wait. A stream waiting for its packets wakes at
// the poll the session names, or (unless the wait is patient) at the first poll
// at or after the next packet's arrival, so its wakes fall on the same 10 ms
// steps as the polling stream's.
class ScriptedStream final : public LoopbackStream {
 public:
  explicit ScriptedStream(const ScriptSetup& k)
      : s_(k.audio, k.waits == WaitMode::WasapiResting), k_(k) {}
  std::optional<CaptureError> open(StreamFormat& fmt) override {
    k_.opens.push_back(k_.clock.t - TestClock::kStart);
    return s_.open(fmt);
  }
  void wait(Clock& clock, Nanos until, bool patient) override {
    if (k_.beforeWait) k_.beforeWait();
    if (k_.waits == WaitMode::Poll) return LoopbackStream::wait(clock, until, patient);
    if (k_.waits == WaitMode::WasapiResting) return s_.wait(clock, until, patient);
    const Nanos now = clock.now();
    if (until < now + kPoll || (until - now) % Nanos(kPoll) != Nanos::zero()) {
      k_.audio.problems.push_back("a wait until a time that is not one of the next polls");
    }
    Nanos to = until;
    if (!patient && !k_.audio.packets.empty()) {
      const Nanos ahead =
          std::max(TestClock::kStart + k_.audio.packets.front().at - now, Nanos(kPoll));
      to = std::min(to, now + (ahead + Nanos(kPoll) - 1ns) / Nanos(kPoll) * kPoll);
    }
    clock.sleep(to - now);
  }
  std::optional<CaptureError> next(LoopbackPacket& p, bool& got) override {
    return s_.next(p, got);
  }
  void release(const LoopbackPacket& p) override { s_.release(p); }
  bool defaultChanged() override { return s_.defaultChanged(); }
  bool zerosMayBeStale() const override { return k_.zeroRule; }

 private:
  WasapiStream s_;
  const ScriptSetup& k_;
};

class ScriptedBackend final : public LoopbackBackend {
 public:
  explicit ScriptedBackend(ScriptSetup k) : k_(std::move(k)) {}
  std::unique_ptr<LoopbackStream> newStream() override {
    return std::make_unique<ScriptedStream>(k_);
  }

 private:
  ScriptSetup k_;
};

struct SeenStatus {
  std::string text;
  bool capturing;
  friend bool operator==(const SeenStatus&, const SeenStatus&) = default;
};

// captureLoop until `until`, noting every change of the status the window reads.
struct LoopRig {
  Exchange ex;
  TestClock clock;
  FakeAudio audio{clock};
  std::vector<SeenStatus> seen;
  std::vector<Snapshot> snaps;  // the snapshot as the window reads it at every wake
  std::vector<Nanos> wakes;     // the time of every wake
  std::vector<Nanos> opens;     // when each stream was opened (scripted streams only)
  // The snapshot after each poll, with its time (scripted streams only): what
  // the session left for the window before it waited again.
  std::vector<std::pair<Nanos, Snapshot>> afterPolls;
  std::function<void(Nanos)> atWake;
  bool zeroRule = false;            // streams that say their zeros may be stale
  WaitMode waits = WaitMode::Poll;  // how the scripted streams wait
  bool scripted = false;  // scripted streams even when they neither wait nor have the zero rule

  void run(Nanos until) {
    clock.onWake = [&](Nanos t) {
      wakes.push_back(t - TestClock::kStart);
      if (atWake) atWake(t - TestClock::kStart);
      const CaptureStatus st = readStatus(ex);
      if (seen.empty() || seen.back() != SeenStatus{st.statusText, st.capturing}) {
        seen.push_back({st.statusText, st.capturing});
      }
      snaps.push_back(readSnapshot(ex));
    };
    clock.deadline = TestClock::kStart + until;
    if (zeroRule || waits != WaitMode::Poll || scripted) {
      ScriptedBackend backend(ScriptSetup{audio, clock, zeroRule, waits, opens, [&] {
                                            afterPolls.emplace_back(clock.t - TestClock::kStart,
                                                                    readSnapshot(ex));
                                          }});
      EXPECT_THROW(captureLoop(ex, backend, clock), ClockStopped);
    } else {
      EXPECT_THROW(test::wasapiLoop(ex, audio, clock), ClockStopped);
    }
  }
  std::size_t pauses() const {
    return static_cast<std::size_t>(
        std::count(clock.sleeps.begin(), clock.sleeps.end(), Nanos(1s)));
  }
};

const SeenStatus kListening{kStatusListening, true};

// How a stream behaves while nothing plays, and how many streams are opened in 16 s.
struct IdleCase {
  const char* name;
  std::function<void(FakeAudio&)> script;
  std::size_t opened;
  double minSilent;       // seconds of silence shown at 16 s, at least
  bool zeroRule = false;  // the streams' zeros may be stale
};

class Idle : public ::testing::TestWithParam<IdleCase> {};

TEST_P(Idle, OnlyAStreamThatDeliversNothingIsReopenedAndNeverWithAStatusChange) {
  const IdleCase& c = GetParam();
  LoopRig r;
  r.zeroRule = c.zeroRule;
  c.script(r.audio);
  r.run(16s);
  EXPECT_EQ(r.audio.count("Start client"), c.opened);
  EXPECT_EQ(r.pauses(), 0u);  // a quiet reopen does not wait a second
  EXPECT_EQ(r.seen, std::vector<SeenStatus>{kListening});
  EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
  EXPECT_TRUE(r.audio.held().empty());
  // The silence runs on through the reopens as in plain silence, never starting over.
  const Snapshot last = r.snaps.back();
  EXPECT_GT(last.silent, c.minSilent);
  EXPECT_LE(last.silent, 16.0);
  for (std::size_t i = 1; i < r.snaps.size(); ++i)
    EXPECT_GE(r.snaps[i].silent, r.snaps[i - 1].silent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Idle,
    ::testing::Values(
        // Nothing ever: quiet at 5.01, 10.02 and 15.03 s, each time reopened at once.
        // The silence shown is 16 s less at most one fill interval (110 ms).
        IdleCase{"NoPackets", [](FakeAudio&) {}, 4, 15.88},
        IdleCase{"PacketsFlaggedSilent", [](FakeAudio& a) { playSilentPackets(a, 0ms, 17); }, 1,
                 15.98},
        IdleCase{"PacketsOfZeros", [](FakeAudio& a) { playZeros(a, 0ms, 17); }, 1, 15.98},
        // Where zeros may be stale, nothing but zeros is reopened after 10 s (at
        // 10.01 s), flagged silent or not; the silence runs on.
        IdleCase{"PacketsOfZerosWhereZerosMayBeStale", [](FakeAudio& a) { playZeros(a, 0ms, 17); },
                 2, 15.98, true},
        IdleCase{"PacketsFlaggedSilentWhereZerosMayBeStale",
                 [](FakeAudio& a) { playSilentPackets(a, 0ms, 17); }, 2, 15.98, true},
        // One faint sample (4.7e-10) at 9.9 s is not zeros: far below the silence
        // level, but the stream is alive, and the next 10 s start from there.
        IdleCase{"ATinySoundEvery9_9sWhereZerosMayBeStale",
                 [](FakeAudio& a) {
                   playZeros(a, 0ms, 17);
                   for (std::size_t p = 990; p < a.packets.size(); p += 990) {
                     a.packets[p].bytes[3] = 0x30;  // the first channel's first sample
                   }
                 },
                 1, 15.98, true},
        // A packet now and then keeps the stream: 4.9 s apart is never 5 s of nothing.
        IdleCase{"APacketEvery4_9s",
                 [](FakeAudio& a) {
                   for (Nanos t = 4900ms; t < 17s; t += 4900ms) {
                     a.packets.push_back(Packet{t, 480, 480, kBufferFlagsSilent, {}});
                   }
                 },
                 // A packet's poll feeds the packet, not the up to 100 ms before it.
                 1, 15.5}),
    [](const auto& info) { return std::string(info.param.name); });

// Music, then the stream goes quiet for good, against the same music followed
// by packets of silence: the window reads the same results and silence all along.
TEST(QuietStream, ResultsAndSilenceCarryOnAsInPlainSilence) {
  LoopRig quiet, plain;
  playMusic(quiet.audio, 0ms, 8);
  playMusic(plain.audio, 0ms, 8);
  playSilentPackets(plain.audio, 8s, 20);
  quiet.run(27s);
  plain.run(27s);
  // Last packet at 7.99 s: quiet at 13.00, 18.01 and 23.02 s.
  EXPECT_EQ(quiet.audio.count("Start client"), 4u);
  EXPECT_EQ(plain.audio.count("Start client"), 1u);
  EXPECT_EQ(quiet.seen, std::vector<SeenStatus>{kListening});
  ASSERT_EQ(quiet.snaps.size(), plain.snaps.size());

  const Snapshot& q = quiet.snaps.back();
  const Snapshot& p = plain.snaps.back();
  ASSERT_TRUE(p.key.has_value());
  ASSERT_TRUE(p.bpm.has_value());
  EXPECT_EQ(q.key, p.key);
  EXPECT_EQ(q.bpm, p.bpm);
  EXPECT_EQ(q.chroma, p.chroma);
  EXPECT_EQ(q.hasTune, p.hasTune);
  EXPECT_EQ(q.tCents, p.tCents);
  EXPECT_NEAR(q.silent, p.silent, 0.11);  // fills come every 110 ms, packets every 10
  // At every wake in the silence the window had a key, a tempo and a silence
  // that only grew: "Paused" throughout, no flicker.
  for (std::size_t i = 900; i < quiet.snaps.size(); ++i) {
    const Snapshot& s = quiet.snaps[i];
    ASSERT_TRUE(s.key && s.bpm) << "at wake " << i;
    EXPECT_GE(s.silent, quiet.snaps[i - 1].silent) << "at wake " << i;
  }
}

// An output suspended and resumed while music plays: the old stream delivers
// nothing but zeros from the suspend on, while a stream opened after the resume
// hears the music. Where zeros may be stale, the stream is reopened 10 s after
// its last sound, unseen ("Paused" with the old reading, never another status),
// and the reading comes back; where they are not (WASAPI), nothing changes.
TEST(QuietStream, AStreamStuckOnZerosAfterAResumeIsReopenedAndHearsTheMusicAgain) {
  struct Case {
    bool zeroRule;
    std::size_t opened;
    bool heardAgain;
  };
  for (const Case c : {Case{true, 2, true}, Case{false, 1, false}}) {
    SCOPED_TRACE(c.zeroRule ? "zeros may be stale" : "zeros are silence");
    LoopRig r;
    r.zeroRule = c.zeroRule;
    playMusic(r.audio, 0ms, 8);  // the suspend at 8 s, the resume at 9 s
    playZeros(r.audio, 8s, 20);
    r.audio.onCall = [&](const std::string& call) {
      if (call == "Start client" && r.clock.t - TestClock::kStart > 9s) {
        // A new stream hears the music that plays again since the resume.
        r.audio.packets.clear();
        playMusic(r.audio, r.clock.t - TestClock::kStart, 10);
      }
    };
    std::optional<Snapshot> beforeReopen;
    r.atWake = [&](Nanos t) {
      if (t == 17900ms) beforeReopen = readSnapshot(r.ex);
    };
    r.run(26s);
    EXPECT_EQ(r.audio.count("Start client"), c.opened);
    EXPECT_EQ(r.pauses(), 0u);
    EXPECT_EQ(r.seen, std::vector<SeenStatus>{kListening});
    EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
    EXPECT_TRUE(r.audio.held().empty());
    // Paused with the reading of before, the silence only growing, until the reopen
    // (the last sound at 8.00 s, reopened at 18.01 s).
    ASSERT_TRUE(beforeReopen && beforeReopen->key && beforeReopen->bpm);
    EXPECT_GT(beforeReopen->silent, 9.5);
    for (std::size_t i = 810; i < 1790; ++i) {
      EXPECT_GE(r.snaps[i].silent, r.snaps[i - 1].silent) << "at wake " << i;
      ASSERT_TRUE(r.snaps[i].key && r.snaps[i].bpm) << "at wake " << i;
    }
    // A few seconds after the reopen the music reads again: the silence is over,
    // and a fresh analysis has a key and a tempo once more.
    const Snapshot last = r.snaps.back();
    if (c.heardAgain) {
      EXPECT_EQ(last.silent, 0.0);
      EXPECT_TRUE(last.key && last.bpm);
      EXPECT_GT(last.rms, 0.01f);
    } else {
      EXPECT_GT(last.silent, 17.0);
    }
  }
}

// The window's status lines, in order, as the view shows them at every wake.
struct ViewRig : TopWindow {
  View v;
  std::vector<std::string> lines;
  void setTitle(const std::string&) override {}
  void setOnTop(bool) override {}
  void invalidate() override {}
  void look(Exchange& ex) {
    tick(v, ex, *this);
    if (lines.empty() || lines.back() != v.statusLine) lines.push_back(v.statusLine);
  }
};

// The default output changes at 8 s while music plays; the old stream delivers
// zeros from then on, the new output 1.5 s of zeros before the music reaches it
// (or nothing but zeros: nothing plays there). The switch reads as one: never
// "Paused" while the music plays, and the silence rules once it is plain that
// the new output is silent.
TEST(DeviceSwitch, ReadsAsOneWhileMusicPlaysOnBothOutputs) {
  struct Case {
    const char* name;
    bool musicOnB;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"music on the new output",
       true,
       {"Analyzing…", "Listening", kStatusSwitching, "Analyzing…", "Listening"}},
      {"the new output silent", false, {"Analyzing…", "Listening", kStatusSwitching, "Paused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig r;
    ViewRig w;
    r.audio.ids = {{0s, u"{A}"}, {8s, u"{B}"}};
    playMusic(r.audio, 0ms, 8);
    playZeros(r.audio, 8s, 4);
    Nanos opened{};
    r.audio.onCall = [&](const std::string& call) {
      if (call == "Start client" && r.clock.t - TestClock::kStart > 8s) {
        const Nanos now = r.clock.t - TestClock::kStart;
        opened = now;
        r.audio.packets.clear();
        playZeros(r.audio, now, c.musicOnB ? 1 : 12);
        if (c.musicOnB) {
          for (int p = 0; p < 50; ++p) {
            r.audio.packets.push_back(
                Packet{now + 1s + p * 10ms, 480, 480, 0, std::vector<std::uint8_t>(480 * 8, 0)});
          }
          playMusic(r.audio, now + 1500ms, 10);
        }
      }
    };
    Nanos switchingFrom{}, switchingTo{};
    r.atWake = [&](Nanos t) {
      w.look(r.ex);
      if (w.v.statusLine == kStatusSwitching) {
        if (switchingFrom == Nanos{}) switchingFrom = t;
        switchingTo = t;
      }
    };
    r.run(20s);
    EXPECT_EQ(w.lines, c.want);
    EXPECT_EQ(r.audio.count("Start client"), 2u);
    EXPECT_TRUE(r.audio.problems.empty());
    // From the notice (the check at 8.04 s, seen at the wake after the second's
    // pause) to the new output's sound, or to kSwitchLimit after its opening when
    // it stays silent.
    EXPECT_LE(switchingFrom, 9100ms);
    ASSERT_GT(opened, 9s);
    if (c.musicOnB) {
      EXPECT_GE(switchingTo, opened + 1400ms);
      EXPECT_LE(switchingTo, opened + 1600ms);
    } else {
      EXPECT_GE(switchingTo + 20ms, opened + kSwitchLimit);
      EXPECT_LE(switchingTo, opened + kSwitchLimit + 20ms);
    }
  }
}

// A Reset pressed while a stream stuck on zeros is reopened still resets, as
// with a stream that went quiet.
TEST(QuietStream, AResetPressedDuringAZeroReopenStillResets) {
  LoopRig r;
  r.zeroRule = true;
  playMusic(r.audio, 0ms, 6);
  playZeros(r.audio, 6s, 10);
  std::size_t opens = 0;
  r.audio.onCall = [&](const std::string& call) {
    if (call.rfind("CoCreateInstance", 0) == 0 && ++opens == 2) r.ex.resetGen.fetch_add(1);
  };
  std::optional<Snapshot> beforeReopen;
  r.atWake = [&](Nanos t) {
    if (t == 15900ms) beforeReopen = readSnapshot(r.ex);
  };
  r.run(17s);
  ASSERT_EQ(opens, 2u);
  ASSERT_TRUE(beforeReopen && beforeReopen->key);
  const Snapshot now = readSnapshot(r.ex);
  EXPECT_EQ(now.gen, 1);
  EXPECT_FALSE(now.key);
  EXPECT_FALSE(now.bpm);
  EXPECT_GT(now.silent, 10.0);  // the silence itself is not forgotten
}

// The stream died with its sound server: the reopen fails, the window says why
// ("No audio"), and the attempts follow every second until the server is back.
TEST(QuietStream, AReopenThatFailsSaysWhyAndRetriesEverySecond) {
  LoopRig r;
  playMusic(r.audio, 0ms, 6);
  Nanos back{};
  r.atWake = [&](Nanos t) {
    if (t == 6s) r.audio.alwaysFail["Activate"] = static_cast<std::int32_t>(0x88890004);
    if (t >= 15500ms) r.audio.alwaysFail.clear();
  };
  r.audio.onCall = [&](const std::string& call) {
    if (call == "Start client" && r.clock.t - TestClock::kStart > 15500ms && back == Nanos{}) {
      back = r.clock.t - TestClock::kStart;
    }
  };
  r.run(20s);
  const std::vector<SeenStatus> want = {
      kListening,
      {"Opening the playback device failed (0x88890004) — retrying…", false},
      kListening,
  };
  EXPECT_EQ(r.seen, want);
  // Quiet at 11.00 s (last packet 5.99 s); failed attempts at 11.00, 12.00 …
  // 15.00 s; the one at 16.00 s opens. The server came back at 15.5 s.
  EXPECT_EQ(back, 16s);
  EXPECT_EQ(r.pauses(), 5u);
  EXPECT_EQ(r.audio.count("Start client"), 2u);
  EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
  EXPECT_TRUE(r.audio.held().empty());
}

// Reset pressed while the stream is being reopened (after the last block of the
// old session, before the first of the new one) is not lost: the carried analysis
// is reset before its next block, and the window shows no old key under the new
// generation.
TEST(QuietStream, AResetPressedDuringTheReopenStillResets) {
  LoopRig r;
  playMusic(r.audio, 0ms, 6);
  std::size_t opens = 0;
  r.audio.onCall = [&](const std::string& call) {
    if (call.rfind("CoCreateInstance", 0) == 0 && ++opens == 2) r.ex.resetGen.fetch_add(1);
  };
  std::optional<Snapshot> beforeReopen;
  r.atWake = [&](Nanos t) {
    if (t == 10990ms) beforeReopen = readSnapshot(r.ex);
  };
  r.run(12s);
  ASSERT_EQ(opens, 2u);
  ASSERT_TRUE(beforeReopen && beforeReopen->key);
  const Snapshot now = readSnapshot(r.ex);
  EXPECT_EQ(now.gen, 1);
  EXPECT_FALSE(now.key);
  EXPECT_FALSE(now.bpm);
  EXPECT_GT(now.silent, 5.0);  // the silence itself is not forgotten
}

// The reopened stream runs at another rate: a new analyzer, but the window still
// reads the same results and a silence that goes on; the next music starts afresh.
TEST(QuietStream, AtAnotherRateTheResultsAndSilenceCarryOver) {
  LoopRig r;
  playMusic(r.audio, 0ms, 6);
  std::optional<Snapshot> beforeReopen;
  r.atWake = [&](Nanos t) {
    if (t == 10990ms) {
      beforeReopen = readSnapshot(r.ex);
      r.audio.format = test::floatExtensible(2, 44100);
    }
  };
  r.run(12s);
  ASSERT_EQ(r.audio.count("Start client"), 2u);
  ASSERT_TRUE(beforeReopen && beforeReopen->key && beforeReopen->bpm);
  EXPECT_EQ(r.seen, std::vector<SeenStatus>{kListening});
  for (std::size_t i = 1100; i < r.snaps.size(); ++i) {
    const Snapshot& s = r.snaps[i];
    EXPECT_EQ(s.key, beforeReopen->key);
    EXPECT_EQ(s.bpm, beforeReopen->bpm);
    EXPECT_EQ(s.chroma, beforeReopen->chroma);
    EXPECT_GE(s.silent, beforeReopen->silent);
  }
  EXPECT_NEAR(r.snaps.back().silent, 6.0, 0.12);
}

// A script for the stream that polls and the stream that waits alike.
struct WaitCase {
  const char* name;
  std::function<void(LoopRig&)> script;
  Nanos runFor;
  bool zeroRule = false;
  // From here to the end the analysis rests in silence (a second after the
  // last sound): there the waiting stream's thread may wake at most ten times a
  // second (a poll every 110 ms, at which packets of silence are taken or
  // silence is filled in; the device check every 2 s, the quiet reopen every
  // 5 s), where the polling one wakes up to 100 times.
  std::optional<Nanos> restingFrom;
  // How far the silence shown may differ. Resting in silence, packets are taken
  // up to 110 ms after they arrive, and a fill after them comes as much later:
  // the silence shown lags by up to a fill and a packet. Everything else is the
  // same.
  double silentWithin = 0;
};

class Waiting : public ::testing::TestWithParam<WaitCase> {};

// Whatever the script, a stream that waits for its packets gives the window the
// same readings and statuses at the same times as one polled every 10 ms, is
// opened at the same times, and in silence wakes the thread a tenth as often. So
// does the WASAPI stream that polls but sleeps through silence.
TEST_P(Waiting, ReadsAndReopensAsThePollDoesWithAFractionOfTheWakes) {
  const WaitCase& c = GetParam();
  const auto runScript = [&](LoopRig& r, WaitMode mode) {
    r.scripted = true;
    r.waits = mode;
    r.zeroRule = c.zeroRule;
    c.script(r);
    r.run(c.runFor);
    EXPECT_TRUE(r.audio.problems.empty()) << r.audio.problems.front();
    EXPECT_TRUE(r.audio.held().empty());
  };
  LoopRig polled;
  runScript(polled, WaitMode::Poll);
  ASSERT_GE(polled.opens.size(), 1u);
  const std::set<Nanos> polledWakes(polled.wakes.begin(), polled.wakes.end());
  std::multimap<Nanos, const Snapshot*> polledAfter;
  for (const auto& [t, snap] : polled.afterPolls) polledAfter.emplace(t, &snap);

  for (const WaitMode mode : {WaitMode::ForPackets, WaitMode::WasapiResting}) {
    SCOPED_TRACE(mode == WaitMode::ForPackets ? "waiting for packets" : "WASAPI resting");
    LoopRig waiting;
    runScript(waiting, mode);
    EXPECT_EQ(waiting.seen, polled.seen);
    EXPECT_EQ(waiting.opens, polled.opens);
    EXPECT_EQ(waiting.pauses(), polled.pauses());

    // The polling run wakes every 10 ms; each wake of the waiting run is one of
    // those, and after each poll of the waiting run the window finds what it
    // found after the poll at that time with the polling stream.
    for (const Nanos t : waiting.wakes) {
      ASSERT_TRUE(polledWakes.count(t)) << "a wake off the polls at " << t.count();
    }
    ASSERT_GT(waiting.afterPolls.size(), 10u);
    for (std::size_t i = 0; i < waiting.afterPolls.size(); ++i) {
      const auto& [t, got] = waiting.afterPolls[i];
      SCOPED_TRACE("at " + std::to_string(t.count() / 1'000'000) + " ms");
      // The same poll: the one at that time that came as many times before.
      std::size_t k = 0;
      for (std::size_t j = 0; j < i; ++j) k += waiting.afterPolls[j].first == t ? 1 : 0;
      auto [from, to] = polledAfter.equal_range(t);
      ASSERT_LT(k, static_cast<std::size_t>(std::distance(from, to)));
      const Snapshot& want = *std::next(from, static_cast<std::ptrdiff_t>(k))->second;
      EXPECT_EQ(got.gen, want.gen);
      EXPECT_EQ(got.key, want.key);
      EXPECT_EQ(got.bpm, want.bpm);
      EXPECT_EQ(got.rms, want.rms);
      EXPECT_EQ(got.chroma, want.chroma);
      if (c.silentWithin == 0) {
        EXPECT_EQ(got.silent, want.silent);
      } else {
        EXPECT_NEAR(got.silent, want.silent, c.silentWithin);
      }
      EXPECT_EQ(got.hasTune, want.hasTune);
      EXPECT_EQ(got.tCents, want.tCents);
      if (::testing::Test::HasFailure()) break;
    }
    // The last reading of both runs, a little before the end.
    EXPECT_GT(waiting.wakes.back(), c.runFor - 200ms);

    if (c.restingFrom) {
      const auto from = *c.restingFrom;
      const auto wakesAfter = [&](const LoopRig& r) {
        return std::count_if(r.wakes.begin(), r.wakes.end(), [&](Nanos t) { return t > from; });
      };
      const double seconds = std::chrono::duration<double>(c.runFor - from).count();
      EXPECT_LE(static_cast<double>(wakesAfter(waiting)) / seconds, 10.0);
      EXPECT_GT(wakesAfter(polled), 5 * wakesAfter(waiting));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Waiting,
    ::testing::Values(
        // Nothing ever: a fill every 110 ms, reopened every 5 s.
        WaitCase{"NothingAtAll", [](LoopRig&) {}, 16s, false, 1100ms},
        // Music, then the stream goes quiet for good: Paused, reopened at 11.00,
        // 16.01 s, with the reading carried.
        WaitCase{"MusicThenNothing", [](LoopRig& r) { playMusic(r.audio, 0ms, 6); }, 20s, false,
                 7200ms},
        // Music, then zeros where zeros may be stale: resting from 7 s, reopened
        // 10 s after the last sound; then, as the script ends, nothing.
        WaitCase{"MusicThenZerosWhereZerosMayBeStale",
                 [](LoopRig& r) {
                   playMusic(r.audio, 0ms, 6);
                   playZeros(r.audio, 6s, 12);
                 },
                 22s, true, 7200ms, 0.12},
        // Packets flagged silent every 10 ms, taken eleven at a time once resting.
        WaitCase{"PacketsFlaggedSilent", [](LoopRig& r) { playSilentPackets(r.audio, 0ms, 12); },
                 12s, false, 1200ms, 0.12},
        // Silence, then music: resting, the music's first packets are taken up
        // to 110 ms late, and from then on every packet as it comes.
        WaitCase{"ZerosThenMusic",
                 [](LoopRig& r) {
                   playZeros(r.audio, 0ms, 4);
                   playMusic(r.audio, 4s, 8);
                 },
                 14s, false, std::nullopt, 0.12},
        // A lone packet now and then, between the rules' polls.
        WaitCase{"APacketEvery4_9s",
                 [](LoopRig& r) {
                   for (Nanos t = 4900ms; t < 17s; t += 4900ms) {
                     r.audio.packets.push_back(Packet{t, 480, 480, kBufferFlagsSilent, {}});
                   }
                 },
                 17s, false, std::nullopt, 0.12},
        // The default output changes at 8 s to one that delivers only zeros:
        // noticed at a device check, "Switching" until kSwitchLimit after the
        // new stream opened, then the silence rules.
        WaitCase{"TheDefaultOutputChangesToASilentOne",
                 [](LoopRig& r) {
                   r.audio.ids = {{0s, u"{A}"}, {8s, u"{B}"}};
                   playMusic(r.audio, 0ms, 8);
                   r.audio.onCall = [&r](const std::string& call) {
                     if (call == "Start client" && r.clock.t - TestClock::kStart > 8s) {
                       r.audio.packets.clear();
                       playZeros(r.audio, r.clock.t - TestClock::kStart, 8);
                     }
                   };
                 },
                 20s, false, std::nullopt, 0.12},
        // The server goes away after the music: the reopen at 11.00 s fails and
        // is retried every second; it is back at 15.5 s, opened at 16.00 s with
        // a fresh analysis, which rests a second later.
        WaitCase{"AReopenThatFailsForAWhile",
                 [](LoopRig& r) {
                   playMusic(r.audio, 0ms, 6);
                   r.atWake = [&r](Nanos t) {
                     if (t >= 6s && t < 15500ms) {
                       r.audio.alwaysFail["Activate"] = static_cast<std::int32_t>(0x88890004);
                     } else {
                       r.audio.alwaysFail.clear();
                     }
                   };
                 },
                 20s, false, 17200ms}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin
