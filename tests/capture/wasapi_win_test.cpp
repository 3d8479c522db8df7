// The real WASAPI platform, wrapped in a recorder: a session either streams or
// stops at a step with a well-formed error, and in both cases gives back every
// object and every block of memory it obtained, in reverse order.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "capture/session.h"
#include "capture/wasapi/wasapi_platform.h"
#include "support/fake_audio.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Forwards every operation to the real platform and keeps a stack of what it
// handed out.
class RecordingAudio final : public AudioPlatform {
 public:
  // Keeps a reference, so the real platform must outlive the recorder.
  explicit RecordingAudio(AudioPlatform& real) : real_(real) {}

  std::vector<std::string> problems;
  std::vector<std::string> steps;  // successful acquiring calls, in order
  std::size_t held() const { return live_.size(); }
  bool started = false;
  bool stopped = false;

  std::int32_t CoInitializeEx(std::uint32_t c) override { return real_.CoInitializeEx(c); }
  // `e` is passed on as a pointer and read inside got(), after the real call has filled it in, so
  // the order in which the arguments are evaluated does not matter.
  std::int32_t CoCreateInstance(std::uint32_t c, ComRef* e) override {
    return got("CoCreateInstance", real_.CoCreateInstance(c, e), e);
  }
  std::int32_t GetDefaultAudioEndpoint(ComRef e, std::uint32_t f, std::uint32_t r,
                                       ComRef* d) override {
    return got("GetDefaultAudioEndpoint", real_.GetDefaultAudioEndpoint(e, f, r, d), d);
  }
  std::int32_t GetId(ComRef d, char16_t** id) override {
    const std::int32_t hr = real_.GetId(d, id);
    if (hr >= 0) hold(*id, "GetId");
    return hr;
  }
  std::int32_t Activate(ComRef d, std::uint32_t c, ComRef* a) override {
    return got("Activate", real_.Activate(d, c, a), a);
  }
  std::int32_t GetMixFormat(ComRef a, void** f) override {
    const std::int32_t hr = real_.GetMixFormat(a, f);
    if (hr >= 0) hold(*f, "GetMixFormat");
    return hr;
  }
  std::int32_t Initialize(ComRef a, std::uint32_t m, std::uint32_t fl, std::int64_t d,
                          std::int64_t p, const void* f) override {
    return real_.Initialize(a, m, fl, d, p, f);
  }
  std::int32_t GetService(ComRef a, ComRef* c) override {
    return got("GetService", real_.GetService(a, c), c);
  }
  std::int32_t Start(ComRef a) override {
    const std::int32_t hr = real_.Start(a);
    // A failed Start leaves nothing to stop, so it must not count as started.
    started = hr >= 0;
    return hr;
  }
  std::int32_t Stop(ComRef a) override {
    if (!started) problems.push_back("Stop without Start");
    // The object from GetService is the last one acquired before Start, so it must still be on top
    // of the stack when Stop is called. Stopping later means that it went back too early.
    if (!live_.empty() && live_.back().second != "GetService") {
      problems.push_back("Stop after " + live_.back().second + " was given back");
    }
    stopped = true;
    return real_.Stop(a);
  }
  std::int32_t GetNextPacketSize(ComRef c, std::uint32_t* n) override {
    return real_.GetNextPacketSize(c, n);
  }
  std::int32_t GetBuffer(ComRef c, const std::uint8_t** d, std::uint32_t* n,
                         std::uint32_t* f) override {
    return real_.GetBuffer(c, d, n, f);
  }
  std::int32_t ReleaseBuffer(ComRef c, std::uint32_t n) override {
    return real_.ReleaseBuffer(c, n);
  }
  std::uint32_t Release(ComRef o) override {
    giveBack(o, "Release");
    return real_.Release(o);
  }
  void CoTaskMemFree(void* p) override {
    giveBack(p, "CoTaskMemFree");
    real_.CoTaskMemFree(p);
  }

 private:
  // On failure the output is not read, since it need not hold anything.
  std::int32_t got(const char* step, std::int32_t hr, ComRef* out) {
    if (hr >= 0) hold(*out, step);
    return hr;
  }
  // A null result is noted as a problem but still pushed, so that a matching release keeps the
  // stack in step. `steps` is never shortened and still tells how far the session got after
  // everything has been given back.
  void hold(const void* p, const char* step) {
    steps.push_back(step);
    if (p == nullptr) problems.push_back(std::string(step) + " succeeded with a null result");
    live_.emplace_back(p, step);
  }
  // The pointer must be the newest one held. Otherwise one problem is noted and the entry is taken
  // out from wherever it is, so a single slip does not make the releases after it look wrong as
  // well. Entries leave the list when given back, so an address the system reuses is not confused
  // with its earlier use.
  void giveBack(const void* p, const char* how) {
    if (live_.empty() || live_.back().first != p) {
      problems.push_back(std::string(how) + " out of order or of something not held");
      auto it = std::find_if(live_.begin(), live_.end(), [&](auto& e) { return e.first == p; });
      if (it != live_.end()) live_.erase(it);
      return;
    }
    live_.pop_back();
  }

  AudioPlatform& real_;
  std::vector<std::pair<const void*, std::string>> live_;
};

// The outcome depends on the machine: with a working output the session streams until the clock
// stops it, and without one it ends at some step with an error. Both are accepted, and the checks
// at the end hold for either.
TEST(Wasapi, SessionStreamsOrFailsCleanlyAndReleasesEverything) {
  auto real = makeWasapiPlatform();
  RecordingAudio audio(*real);
  // COM has to be initialised on this thread before the session creates its first object.
  audio.CoInitializeEx(kCoinitMultithreaded);

  Exchange ex;
  test::TestClock clock;  // simulated: a streaming session stops after 200 polls
  // At 10 ms a poll, the 200th sleep ends at 2000 ms and the next would end at 2010 ms, past the
  // deadline. The 5 ms margin keeps the limit away from a poll's own time.
  clock.deadline = test::TestClock::kStart + 2005ms;
  std::optional<CaptureError> err;
  bool streamed = false;
  try {
    err = test::wasapiSession(ex, audio, clock).err;
  } catch (const test::ClockStopped&) {
    streamed = true;
  }

  if (streamed) {
    EXPECT_TRUE(audio.started);
    EXPECT_TRUE(readStatus(ex).capturing);
  } else if (err) {
    const std::set<std::string> steps = {
        "Opening Windows audio",       "Finding the default playback device",
        "Opening the playback device", "Reading the audio format",
        "Starting loopback capture",   "Opening the capture stream",
        "Starting audio capture",      "Reading audio"};
    // A refused format or rate comes from reading the record, not from a failed call, so it has no
    // step or code to check, only its text.
    if (err->refused) {
      EXPECT_TRUE(std::regex_match(err->message(), std::regex("Unsupported [a-z ]+: .+")))
          << err->message();
    } else {
      EXPECT_TRUE(steps.count(err->step)) << err->step;
      EXPECT_NE(err->code & 0x80000000u, 0u) << "a failure code is negative";
      // regex_match needs the whole message to fit, so it must end at the bracket after eight
      // upper-case hex digits; the retry suffix is not part of it.
      EXPECT_TRUE(std::regex_match(err->message(), std::regex(".+ failed \\(0x[0-9A-F]{8}\\)")))
          << err->message();
    }
    std::printf("session stopped at: %s (after %zu acquisitions)\n", err->message().c_str(),
                audio.steps.size());
  } else {
    // Only a change of default device ends a session without an error.
    EXPECT_TRUE(audio.started);
  }
  // Stop is required after a successful Start and wrong after a failed or missing one, so the two
  // flags must agree however the session ended.
  EXPECT_EQ(audio.stopped, audio.started);
  EXPECT_EQ(audio.held(), 0u);
  for (const auto& p : audio.problems) ADD_FAILURE() << p;
}

}  // namespace
}  // namespace tavrin
