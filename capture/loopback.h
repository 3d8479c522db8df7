#pragma once
// The seam between the capture session and a platform's sound system, at the
// level every platform speaks: open the default output's loopback stream and
// learn its format, wait for a packet, take the next packet (or learn that none
// waits), give the packet back, ask whether the default output changed, close.
// The session's decisions (the 10 ms poll, the silence fill, the two-second
// device check, the status) are written once above it; each platform is one implementation below
// it: WASAPI on Windows (capture/wasapi/), the sound server on Linux
// (capture/pulse/). Formats and errors cross it in Tavrin's own words
// (StreamFormat, CaptureError); each platform translates at its own edge.
// Everything here runs on the capture thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/stream_format.h"
#include "capture/capture_error.h"
#include "capture/clock.h"

namespace tavrin {

// The session looks at its stream every kPoll: every packet is taken at the
// first poll after it arrives, and every rule of time (the silence fill, the
// device check, the quiet reopen) falls on a poll.
inline constexpr std::chrono::milliseconds kPoll{10};

// One packet as the platform lends it: `frames` interleaved frames in the
// stream's format, valid until release().
struct LoopbackPacket {
  const std::uint8_t* data = nullptr;
  std::uint32_t frames = 0;
  bool silent = false;  // the platform marked it silence: it is fed as zeros, data unread
};

// One loopback stream, for one session. Destroying it stops the stream and gives
// back everything it acquired, in reverse order, whether open() succeeded or not.
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;

  // Opens the loopback stream of the current default output, starts it and
  // describes its samples in `fmt`. A format the session cannot take (see
  // stream_check.h) is refused before the stream starts. Called once.
  virtual std::optional<CaptureError> open(StreamFormat& fmt) = 0;
  // Waits, on `clock`, for the next poll at which the session has something to
  // do: returns at `until` (a poll the session names, never sooner than one
  // kPoll ahead) or, unless `patient`, as soon as a packet may be waiting,
  // whichever comes first. A patient wait lets packets wait for `until`: the
  // session asks for it only while the analysis rests in silence, where its next
  // poll is at most 110 ms ahead (the silence fill's). Returning early
  // is always allowed: the session then polls and finds nothing due. A stream
  // whose platform cannot wait for packets (the default) sleeps one kPoll, so
  // the session polls every 10 ms; one that can lets the capture thread sleep
  // through silence, waking only when a rule of time falls due.
  virtual void wait(Clock& clock, std::chrono::nanoseconds until, bool patient) {
    static_cast<void>(until);
    static_cast<void>(patient);
    clock.sleep(kPoll);
  }
  // Takes the next waiting packet; `got` is false when none waits.
  virtual std::optional<CaptureError> next(LoopbackPacket& p, bool& got) = 0;
  // Gives the packet's buffer back to the platform (before the analyzer runs).
  virtual void release(const LoopbackPacket& p) = 0;
  // Whether the default output is no longer the one this stream opened. A check
  // that fails answers no: streaming goes on.
  virtual bool defaultChanged() = 0;
  // Whether a stream of this platform can go on delivering nothing but exact
  // zeros after its output has been suspended and resumed, while a new stream
  // would hear what plays (the sound server's monitor streams can). A silent
  // WASAPI loopback stream delivers no packets at all instead.
  virtual bool zerosMayBeStale() const { return false; }
};

// A platform's sound system: makes one fresh stream per session.
class LoopbackBackend {
 public:
  virtual ~LoopbackBackend() = default;

  // Once, on the capture thread, before the first stream (COM on Windows).
  virtual void initThread() {}
  virtual std::unique_ptr<LoopbackStream> newStream() = 0;
};

}  // namespace tavrin
