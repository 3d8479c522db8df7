// One capture session over a platform's loopback stream: open it, then the 10 ms
// polling loop with its silence fill and default-device check. The stream gives
// everything back when the session ends, whichever way.
#include "capture/session.h"

#include <algorithm>
#include <vector>

#include "capture/packet.h"
#include "capture/wasapi_stream.h"

namespace tavrin {

using namespace std::chrono_literals;

namespace {

constexpr auto kPoll = 10ms;
constexpr auto kGapLimit = 100ms;   // no packets for longer than this: feed zeros
constexpr auto kCheckEvery = 2s;    // how often the default device is asked for again

// Elapsed time as f64 seconds: whole seconds plus the remaining nanoseconds.
double seconds(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) +
         static_cast<double>((d - whole).count()) / 1'000'000'000.0;
}

}  // namespace

void feedBlock(Exchange& ex, captureStream& s, std::span<const float> block) {
  // Inequality, not "one more": any number of presses since the last block gives
  // one Reset and adopts the latest value.
  const std::int64_t g = ex.resetGen.load();
  if (g != s.gen) {
    s.a.Reset();
    s.gen = g;
  }
  s.a.Feed(block);
  publish(ex, s.a, s.gen);
}

std::optional<hrError> captureOnce(Exchange& ex, LoopbackStream& stream, Clock& clock,
                                   const blockTap& tap) {
  mixFormat fmt;
  if (std::optional<hrError> err = stream.open(fmt)) return err;

  captureStream s{NewAnalyzer(static_cast<double>(fmt.rate)), ex.resetGen.load()};
  setStatus(ex, kStatusListening, true);

  // One buffer for every block of the session, zeroed afresh for each. A silence
  // fill is fed in pieces of at most one second: a computer that wakes from hours
  // of sleep must not ask for gigabytes at once. Feed cuts hops the same way
  // whatever the block lengths, so the analysis is unchanged.
  const std::int64_t maxPiece = fmt.rate;
  std::vector<float> block;
  auto feed = [&](std::span<const float> b) {
    if (tap) tap(b);
    feedBlock(ex, s, b);
  };

  auto lastAudio = clock.now();
  auto lastCheck = lastAudio;
  for (;;) {
    clock.sleep(kPoll);
    bool handled = false;
    for (;;) {
      loopbackPacket p;
      bool got = false;
      if (std::optional<hrError> err = stream.next(p, got)) return err;
      if (!got) break;
      block.assign(p.frames, 0.0f);
      if (!p.silent && p.data != nullptr && p.frames != 0) {
        convertPacket(p.data, p.frames, fmt, block);
      }
      stream.release(p);  // before the analyzer runs
      feed(block);
      handled = true;
    }

    const auto now = clock.now();
    if (handled) {
      lastAudio = now;
    } else if (now - lastAudio > kGapLimit) {
      auto n = static_cast<std::int64_t>(seconds(now - lastAudio) * static_cast<double>(fmt.rate));
      while (n > 0) {
        const std::int64_t k = std::min(n, maxPiece);
        block.assign(static_cast<std::size_t>(k), 0.0f);
        feed(block);
        n -= k;
      }
      lastAudio = now;
    }

    if (now - lastCheck > kCheckEvery) {
      lastCheck = now;
      if (stream.defaultChanged()) return std::nullopt;
    }
  }
}

std::optional<hrError> captureOnce(Exchange& ex, AudioPlatform& audio, Clock& clock,
                                   const blockTap& tap) {
  WasapiStream stream(audio);
  return captureOnce(ex, stream, clock, tap);
}

}  // namespace tavrin
