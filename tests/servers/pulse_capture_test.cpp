// The capture thread on real sound servers that each test starts for itself
// (PulseAudio, and PipeWire with its PulseAudio service), with null sinks as the
// outputs and paplay playing synthesised music of a known key and tempo:
// captureLoop over the libpulse backend must read the music through the
// exchange as the window would, follow a change of the default output, report a
// vanished server and pick up a new one, count a quiet or suspended output as
// silence, and hear the music again after a PipeWire output's suspend and resume.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "capture/session.h"
#include "readings/texts.h"
#include "support/live_capture.h"
#include "support/sound_server.h"
#include "ui/view.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test::NullSink;
using test::SoundServer;

// What the window would read: the snapshot and the status, taken together.
struct WindowReading {
  Snapshot snap;
  CaptureStatus status;
  bool has(const std::string& key, const std::string& bpm) const {
    return snap.key && snap.bpm && keyShort(snap.key->Tonic, snap.key->Minor) == key &&
           bpmString(snap.bpm->Value) == bpm && snap.bpm->Stable;
  }
  std::string describe() const {
    std::string s = "status \"" + status.statusText + "\" capturing " +
                    (status.capturing ? "yes" : "no") + ", key ";
    s += snap.key ? keyShort(snap.key->Tonic, snap.key->Minor) : "none";
    s += ", tempo ";
    s += snap.bpm ? bpmString(snap.bpm->Value) + (snap.bpm->Stable ? " stable" : " settling")
                  : "none";
    return s + ", silent " + std::to_string(snap.silent) + " s";
  }
};

// The live capture and what the window would read from it.
class WatchedCapture : public test::LiveCapture {
 public:
  explicit WatchedCapture(const SoundServer& server) : LiveCapture(server.socket()) {}

  WindowReading read() { return WindowReading{readSnapshot(ex), readStatus(ex)}; }

  // Reads every 50 ms until done() holds or `limit` has passed; every reading
  // on the way is shown to watch() first.
  bool waitFor(const std::function<bool(const WindowReading&)>& done, std::chrono::seconds limit,
               WindowReading& last, const std::function<void(const WindowReading&)>& watch = {}) {
    const auto end = steady_clock::now() + limit;
    for (;;) {
      last = read();
      if (watch) watch(last);
      if (done(last)) return true;
      if (steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
};

const std::vector<NullSink> kTwoOutputs = {
    {"two", 44100, 2, "float32le"},
    // Another rate and channel count, in 16-bit: the server converts for us.
    {"six", 96000, 6, "s16le"},
};

constexpr auto kReadingLimit = 45s;  // the tempo is stable after about 10 s of music

// The sample format of Tavrin's record stream as the server lists it.
std::string recordFormat(const SoundServer& server) {
  std::string out;
  server.pactl({"list", "source-outputs"}, &out);
  const auto at = out.find("Sample Specification: ");
  if (at == std::string::npos) return "no record stream";
  const auto from = at + std::string("Sample Specification: ").size();
  return out.substr(from, out.find('\n', from) - from);
}

struct Music {
  std::string path;
  const char* key;
  const char* bpm;
};

// Two pieces in different keys and tempi, written once per test.
struct TestMusic {
  Music first, second;
  explicit TestMusic(const SoundServer& server) {
    first = {server.folder() + "/am128.wav", "Am", "128"};
    second = {server.folder() + "/eb100.wav", "Eb", "100"};
    EXPECT_EQ(test::writeTestMusic(first.path, 9, true, 128, 40, 44100, 2), "");
    // At the second sink's own rate: a server may switch an idle sink to the rate
    // of what starts playing, and the test wants the sink to stay at 96000 Hz.
    EXPECT_EQ(test::writeTestMusic(second.path, 3, false, 100, 40, 96000, 2), "");
  }
};

// The window's view over each reading, as its refresh would see the exchange:
// the status lines it shows, in order, once `from` holds.
struct StatusLines final : TopWindow {
  View v;
  Exchange ex;
  std::vector<std::string> lines;
  void setTitle(const std::string&) override {}
  void setOnTop(bool) override {}
  void invalidate() override {}
  void look(const WindowReading& x, bool from) {
    {
      std::lock_guard lock(ex.snapMu);
      ex.latestSnap = x.snap;
      ex.latestSnap.gen = ex.resetGen.load();
    }
    setStatus(ex, x.status.statusText, x.status.capturing);
    tick(v, ex, *this);
    if (from && (lines.empty() || lines.back() != v.statusLine)) lines.push_back(v.statusLine);
  }
};

class ServerCapture : public ::testing::TestWithParam<SoundServer::Kind> {};

// The music of the default output is read right; after the default output moves
// to a sink of another rate and channel count, a fresh analysis there reads the
// next piece right, and the user never sees "No audio" on the way.
TEST_P(ServerCapture, ReadsTheDefaultOutputAndFollowsItToAnother) {
  SoundServer server(GetParam());
  std::string why;
  ASSERT_TRUE(server.start(kTwoOutputs, why)) << why;
  const TestMusic m(server);
  WatchedCapture cap(server);

  pid_t player = server.play(m.first.path);
  WindowReading r;
  ASSERT_TRUE(cap.waitFor([&](const WindowReading& x) { return x.has(m.first.key, m.first.bpm); },
                          kReadingLimit, r))
      << r.describe();
  EXPECT_EQ(r.status.statusText, kStatusListening);
  EXPECT_TRUE(r.status.capturing);
  EXPECT_EQ(recordFormat(server), "float32le 2ch 44100Hz");
  const std::size_t sessionsBefore = cap.backend.opened().size();

  server.stopPlaying(player);
  ASSERT_EQ(server.pactl({"set-default-sink", "six"}), 0);
  player = server.play(m.second.path);
  bool sawSwitching = false, sawNoAudio = false;
  // The window's status lines from the moment it says it is switching.
  StatusLines lines;
  ASSERT_TRUE(cap.waitFor([&](const WindowReading& x) { return x.has(m.second.key, m.second.bpm); },
                          kReadingLimit, r,
                          [&](const WindowReading& x) {
                            sawSwitching |= x.status.statusText == kStatusSwitching;
                            sawNoAudio |= !x.status.capturing;
                            lines.look(x, sawSwitching);
                          }))
      << r.describe();
  EXPECT_TRUE(sawSwitching);
  EXPECT_FALSE(sawNoAudio);
  // The switch reads as one while the music plays: no pause after it is noticed.
  ASSERT_FALSE(lines.lines.empty());
  EXPECT_EQ(lines.lines.front(), kStatusSwitching);
  EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), std::string("Paused")), 0)
      << ::testing::PrintToString(lines.lines);
  EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), std::string(kStatusSwitching)), 1)
      << ::testing::PrintToString(lines.lines);
  EXPECT_EQ(cap.backend.opened().size(), sessionsBefore + 1);
  EXPECT_EQ(r.status.statusText, kStatusListening);
  EXPECT_EQ(recordFormat(server), "float32le 6ch 96000Hz");
  server.stopPlaying(player);
}

// The default output removed under a running capture (an unplugged device): the
// stream stays on its output and ends with it, the status says so, and the next
// session records the new default output, where the server has moved the music.
TEST_P(ServerCapture, RemovedOutputIsReportedAndTheNewDefaultIsRead) {
  SoundServer server(GetParam());
  std::string why;
  ASSERT_TRUE(server.start(kTwoOutputs, why)) << why;
  const TestMusic m(server);
  WatchedCapture cap(server);

  server.play(m.first.path);
  WindowReading r;
  ASSERT_TRUE(cap.waitFor([](const WindowReading& x) { return x.snap.key.has_value(); }, 20s, r))
      << r.describe();
  ASSERT_TRUE(server.removeSink("two"));
  ASSERT_TRUE(cap.waitFor([](const WindowReading& x) { return !x.status.capturing; }, 5s, r))
      << r.describe();
  // The server's words for a stream whose source went away.
  EXPECT_EQ(r.status.statusText, "Reading audio failed (Entity killed) — retrying…");
  ASSERT_TRUE(cap.waitFor([&](const WindowReading& x) { return x.has(m.first.key, m.first.bpm); },
                          kReadingLimit, r))
      << r.describe();
  EXPECT_EQ(r.status.statusText, kStatusListening);
  EXPECT_EQ(recordFormat(server), "float32le 6ch 96000Hz");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerCapture,
                         ::testing::Values(SoundServer::Kind::PulseAudio,
                                           SoundServer::Kind::PipeWire),
                         [](const auto& info) {
                           return info.param == SoundServer::Kind::PulseAudio ? "PulseAudio"
                                                                              : "PipeWire";
                         });

// A server killed under a running capture: the status says why and the capture
// is tried again every second; a new server on the same socket is picked up by
// itself and read right.
TEST(PulseAudioCapture, VanishedServerIsReportedRetriedAndPickedUpAgain) {
  SoundServer server(SoundServer::Kind::PulseAudio);
  std::string why;
  ASSERT_TRUE(server.start({kTwoOutputs.front()}, why)) << why;
  const TestMusic m(server);
  WatchedCapture cap(server);

  server.play(m.first.path);
  WindowReading r;
  ASSERT_TRUE(cap.waitFor([](const WindowReading& x) { return x.snap.key.has_value(); }, 20s, r))
      << r.describe();

  server.kill();
  ASSERT_TRUE(cap.waitFor([](const WindowReading& x) { return !x.status.capturing; }, 5s, r))
      << r.describe();
  // The stream's end, then the failed attempts to connect again.
  EXPECT_EQ(r.status.statusText, "Reading audio failed (Connection terminated) — retrying…");
  const auto deadAt = steady_clock::now();
  // Attempts after the server died, and the pauses between them.
  const auto gapsAfterDeath = [&] {
    std::vector<steady_clock::duration> gaps;
    steady_clock::time_point prev{};
    for (const auto& t : cap.backend.opened()) {
      if (t > deadAt && prev > deadAt) gaps.push_back(t - prev);
      prev = t;
    }
    return gaps;
  };
  // Polled until three pauses have passed, with the refusal shown meanwhile.
  ASSERT_TRUE(cap.waitFor(
      [&](const WindowReading& x) {
        return x.status.statusText ==
                   "Connecting to the sound server failed (Connection refused) — retrying…" &&
               gapsAfterDeath().size() >= 3;
      },
      20s, r))
      << r.describe() << "; " << gapsAfterDeath().size() << " pauses after the server died";
  EXPECT_FALSE(r.status.capturing);
  // The one-second pause really passes between attempts (never a tight loop), and
  // the third pause is no longer than the room a busy machine needs (a growing
  // back-off would be 4 s by then). The pause's exact length and that it never
  // grows are the supervisor's tests on a simulated clock (Loop.RetriesEverySecond*).
  const auto gaps = gapsAfterDeath();
  for (const auto& g : gaps) {
    EXPECT_GE(g, 950ms);
    EXPECT_LE(g, 3s);
  }

  ASSERT_TRUE(server.start({kTwoOutputs.front()}, why)) << why;
  server.play(m.second.path);
  ASSERT_TRUE(cap.waitFor([&](const WindowReading& x) { return x.has(m.second.key, m.second.bpm); },
                          kReadingLimit, r))
      << r.describe();
  EXPECT_EQ(r.status.statusText, kStatusListening);
}

// A server without any output: the status says so and capture is tried again
// each second; an output that appears is recorded from without a restart.
TEST(PulseAudioCapture, NoOutputIsReportedUntilOneAppears) {
  SoundServer server(SoundServer::Kind::PulseAudio);
  std::string why;
  ASSERT_TRUE(server.start({}, why)) << why;
  WatchedCapture cap(server);

  WindowReading r;
  ASSERT_TRUE(cap.waitFor(
      [](const WindowReading& x) { return x.status.statusText != kStatusStarting; }, 5s, r))
      << r.describe();
  EXPECT_EQ(r.status.statusText,
            "Finding the default output device failed (No such entity) — retrying…");
  EXPECT_FALSE(r.status.capturing);

  ASSERT_EQ(server.pactl(
                {"load-module", "module-null-sink", "sink_name=late", "rate=48000", "channels=2"}),
            0);
  ASSERT_TRUE(cap.waitFor([](const WindowReading& x) { return x.status.capturing; }, 5s, r))
      << r.describe();
  EXPECT_EQ(r.status.statusText, kStatusListening);
  EXPECT_EQ(recordFormat(server), "float32le 2ch 48000Hz");
}

// Nothing playing, and then a suspended output: the stream delivers next to
// nothing, the session feeds silence in its place, and the silent-seconds
// counter grows with the time, as with a quiet Windows loopback stream.
TEST(PulseAudioCapture, QuietAndSuspendedOutputsCountAsSilence) {
  SoundServer server(SoundServer::Kind::PulseAudio);
  std::string why;
  ASSERT_TRUE(server.start({kTwoOutputs.front()}, why)) << why;
  const TestMusic m(server);
  WatchedCapture cap(server);

  auto silentFor = [](double s) {
    return [s](const WindowReading& x) { return x.snap.silent >= s; };
  };
  WindowReading r;
  ASSERT_TRUE(cap.waitFor(silentFor(2.0), 6s, r)) << r.describe();
  EXPECT_TRUE(r.status.capturing);
  const auto t0 = steady_clock::now();
  const double s0 = r.snap.silent;
  std::this_thread::sleep_for(2s);
  r = cap.read();
  const double wall = std::chrono::duration<double>(steady_clock::now() - t0).count();
  // Silence is fed by the elapsed time: the counter keeps pace with the clock.
  EXPECT_NEAR(r.snap.silent - s0, wall, 0.5) << r.describe();

  server.play(m.first.path);
  ASSERT_TRUE(
      cap.waitFor([](const WindowReading& x) { return x.snap.silent == 0 && x.snap.key; }, 20s, r))
      << r.describe();

  ASSERT_EQ(server.pactl({"suspend-sink", "two", "1"}), 0);
  ASSERT_TRUE(cap.waitFor(silentFor(3.0), 8s, r)) << r.describe();
  EXPECT_TRUE(r.status.capturing);
  EXPECT_EQ(r.status.statusText, kStatusListening);
}

// The default output suspended and resumed while music plays on PipeWire: the
// stream opened before delivers nothing but zeros from then on, so the session
// reopens it, unseen, and the reading comes back within seconds of the resume
// (10 s of zeros, then a fresh start of the music), never "No audio" on the way.
TEST(PipeWireCapture, TheReadingComesBackAfterTheOutputIsSuspendedAndResumed) {
  SoundServer server(SoundServer::Kind::PipeWire);
  std::string why;
  ASSERT_TRUE(server.start({kTwoOutputs.front()}, why)) << why;
  const std::string song = server.folder() + "/am128long.wav";
  ASSERT_EQ(test::writeTestMusic(song, 9, true, 128, 120, 44100, 2), "");
  WatchedCapture cap(server);

  const pid_t player = server.play(song);
  WindowReading r;
  ASSERT_TRUE(
      cap.waitFor([](const WindowReading& x) { return x.has("Am", "128"); }, kReadingLimit, r))
      << r.describe();
  const std::size_t sessionsBefore = cap.backend.opened().size();

  ASSERT_EQ(server.pactl({"suspend-sink", "two", "1"}), 0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(server.pactl({"suspend-sink", "two", "0"}), 0);
  const auto resumed = steady_clock::now();
  bool sawNoAudio = false;
  const auto watch = [&](const WindowReading& x) { sawNoAudio |= !x.status.capturing; };
  // Music again: the silence over and a key shown (the window no longer "Paused").
  ASSERT_TRUE(cap.waitFor([](const WindowReading& x) { return x.snap.silent == 0 && x.snap.key; },
                          20s, r, watch))
      << r.describe();
  const double back = std::chrono::duration<double>(steady_clock::now() - resumed).count();
  std::printf("the reading came back %.1f s after the resume\n", back);
  EXPECT_LT(back, 15.0);
  EXPECT_GT(cap.backend.opened().size(), sessionsBefore);
  ASSERT_TRUE(cap.waitFor([](const WindowReading& x) { return x.has("Am", "128"); }, kReadingLimit,
                          r, watch))
      << r.describe();
  EXPECT_FALSE(sawNoAudio);
  EXPECT_EQ(r.status.statusText, kStatusListening);
  server.stopPlaying(player);
}

}  // namespace
}  // namespace tavrin
