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
#include "capture/capture_error.h"
#include "capture/clock.h"
#include "capture/loopback.h"
#include "exchange/exchange.h"

namespace tavrin {

// What a session feeds: its own analyzer and the reset generation it adopted.
struct CaptureStream {
  Analyzer a;
  std::int64_t gen = 0;
};

// The per-block step: reset the analyzer if the reset generation moved (once,
// however many presses), feed the block, publish under the session generation.
void feedBlock(Exchange& ex, CaptureStream& s, std::span<const float> block);

// Sees every block just before feedBlock; production passes none.
using BlockTap = std::function<void(std::span<const float>)>;

// A stream that has delivered no packet at all for longer than this is taken
// for dead and reopened. Packets come every 10 ms while a stream lives, and even
// a busy machine or a device switch holds them back for well under a second;
// a stream that is late but alive keeps its packets waiting (200 ms of buffer),
// so they are still drained first. While nothing plays, a loopback stream
// legitimately delivers nothing and is reopened too, unseen: after 5 s of
// silence the analysis has long been paused (1 s) and past its fresh-start limit
// (2.5 s), and it carries over the reopen. Shorter would reopen more often in
// silence; longer would leave a dead stream looking like silence for longer.
inline constexpr std::chrono::seconds kQuietLimit{5};

// A stream whose platform says its zeros may be stale (LoopbackStream::
// zerosMayBeStale) and that has delivered nothing but exact zeros for longer
// than this is reopened the same way, carrying its analysis: a stream left over
// from before a suspend of its output would otherwise keep the window paused
// for as long as the output lasts. In real silence this reopens the stream every
// 10 s, unseen and cheaply; longer would leave music unheard for longer after a
// resume, shorter would reopen more often in silence.
inline constexpr std::chrono::seconds kZeroLimit{10};

// Of one gap without packets, at most this much is fed as zeros: more than the
// analyzer's fresh-start limit (2.5 s) and the window's pause (1 s). The rest of a
// long stall (a computer waking from sleep) is counted as silence, not fed.
inline constexpr std::chrono::seconds kFillAtMost{3};

// A session opened after a change of default output leaves the status at
// kStatusSwitching until the new output delivers sound the analysis hears (a
// sample that is not zero, and no more silence than the window's pause), so
// the window never reads the new stream's first zeros as a pause while music
// plays. A new output that stays silent for this long is taken as silent, and
// the status rules for silence apply from then on.
inline constexpr std::chrono::seconds kSwitchLimit{5};

// What a session whose stream went quiet hands to the next: its analysis, the
// reset generation it adopted, and the time up to which it has been fed.
struct CarriedAnalysis {
  CaptureStream s;
  std::chrono::nanoseconds fedUntil{};
};

// How a session ended: with an error, because its stream went quiet (then the
// next session opens at once and goes on with `carried`), or, with neither,
// because the default output changed.
struct SessionEnd {
  std::optional<CaptureError> err;
  bool quiet = false;
};

// Runs one session on a fresh stream until opening or reading fails, the stream
// delivers nothing for kQuietLimit (or, where its zeros may be stale, nothing but
// zeros for kZeroLimit), or the default output changes. `carried` is
// the analysis of a session that went quiet: it goes on if the new stream has
// the same rate (at another rate a new analyzer starts with its results and
// silence). On the way out `carried` holds this session's analysis if it went
// quiet, and nothing otherwise.
SessionEnd captureOnce(Exchange& ex, LoopbackStream& stream, Clock& clock,
                       std::optional<CarriedAnalysis>& carried, const BlockTap& tap = {});
// A session with nothing carried over.
SessionEnd captureOnce(Exchange& ex, LoopbackStream& stream, Clock& clock,
                       const BlockTap& tap = {});

// The capture thread: prepares the thread once (COM on Windows), then runs
// sessions back to back forever. After a failure or a change of default output
// it writes the outcome into the capture status and pauses one second; a stream
// that went quiet is reopened at once, carrying its analysis, and the status
// changes only if the reopen fails. Tests stop it by throwing from their clock's
// sleep.
void captureLoop(Exchange& ex, LoopbackBackend& backend, Clock& clock);

// Status texts written by the capture side.
inline constexpr const char* kStatusListening = "Listening to your PC's audio";
inline constexpr const char* kRetrying = " — retrying…";

}  // namespace tavrin
