#pragma once
// One capture session (captureOnce) and the capture thread's whole life
// (captureLoop): open the default output's loopback stream, fold its packets
// to mono, feed a fresh analyzer, publish after every block, and start over one
// second after a failure or a change of default device.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "analysis/analyzer.h"
#include "capture/endpoint.h"
#include "capture/exchange.h"
#include "capture/loopback.h"

namespace tavrin {

// Time as the capture thread sees it: a monotonic reading and a sleep. Tests
// pass a simulated clock so minutes of polling run in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::nanoseconds now() = 0;
  virtual void sleep(std::chrono::nanoseconds d) = 0;
};

// The real monotonic clock and a real sleep.
class SystemClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override;
  void sleep(std::chrono::nanoseconds d) override;
};

// What a session feeds: its own analyzer and the reset generation it adopted.
struct captureStream {
  Analyzer a;
  std::int64_t gen = 0;
};

// The per-block step: reset the analyzer if the reset generation moved (once,
// however many presses), feed the block, publish under the session generation.
void feedBlock(Exchange& ex, captureStream& s, std::span<const float> block);

// Sees every block just before feedBlock; production passes none.
using blockTap = std::function<void(std::span<const float>)>;

// Runs one session on a fresh stream: an error when opening or reading fails,
// nothing when the default output has changed. Never returns for any other reason.
std::optional<hrError> captureOnce(Exchange& ex, LoopbackStream& stream, Clock& clock,
                                   const blockTap& tap = {});
// The same over WASAPI (a WasapiStream on the given platform).
std::optional<hrError> captureOnce(Exchange& ex, AudioPlatform& audio, Clock& clock,
                                   const blockTap& tap = {});

// The capture thread: prepares the thread once (COM on Windows), then runs
// sessions back to back forever, writing the outcome of each into the capture
// status and pausing one second before the next. Tests stop it by throwing from
// their clock's sleep.
void captureLoop(Exchange& ex, LoopbackBackend& backend, Clock& clock);
// The same over WASAPI.
void captureLoop(Exchange& ex, AudioPlatform& audio, Clock& clock);

// Status texts written by the capture side.
inline constexpr const char* kStatusListening = "Listening to your PC's audio";
inline constexpr const char* kStatusSwitching = "Switching audio device…";
inline constexpr const char* kRetrying = " — retrying…";

}  // namespace tavrin
