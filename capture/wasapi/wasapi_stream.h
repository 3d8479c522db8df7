#pragma once
// The Windows side of the loopback seam, written against the AudioPlatform
// boundary (so the scripted fake proves it natively): the set-up steps of a
// WASAPI shared-mode loopback session, packet reads, the default-device check and
// the tear-down in exact reverse order.
#include <memory>

#include "capture/loopback.h"
#include "capture/wasapi/audio_platform.h"
#include "capture/wasapi/com_owner.h"
#include "capture/wasapi/render_device.h"

namespace tavrin {

class WasapiStream final : public LoopbackStream {
 public:
  // restingWaits: while the session rests in silence, sleep until the poll it
  // names instead of one kPoll (see wait()).
  explicit WasapiStream(AudioPlatform& audio, bool restingWaits = false);
  WasapiStream(const WasapiStream&) = delete;
  WasapiStream& operator=(const WasapiStream&) = delete;
  ~WasapiStream() override;

  std::optional<CaptureError> open(StreamFormat& fmt) override;
  // A loopback stream is polled every kPoll; while the session rests in
  // silence, with restingWaits, a patient wait sleeps until the poll the session
  // names (at most 110 ms later): packets wait meanwhile in the stream's 200 ms
  // buffer.
  void wait(Clock& clock, std::chrono::nanoseconds until, bool patient) override;
  std::optional<CaptureError> next(LoopbackPacket& p, bool& got) override;
  void release(const LoopbackPacket& p) override;
  bool defaultChanged() override;

 private:
  AudioPlatform& audio_;
  // Declared in the order of acquisition, so the members go in reverse order:
  // capture client, mix format, audio client, device, enumerator. The destructor
  // stops a started stream before any of them goes.
  ComOwner enumerator_;
  RenderDevice device_;
  ComOwner client_;
  TaskMemOwner<void> format_;
  ComOwner capture_;
  bool started_ = false;
  bool restingWaits_ = false;
};

// Sessions over a WASAPI platform; initThread initialises COM (result ignored).
// The program's streams sleep through silence (restingWaits).
class WasapiBackend final : public LoopbackBackend {
 public:
  explicit WasapiBackend(AudioPlatform& audio, bool restingWaits = false)
      : audio_(audio), restingWaits_(restingWaits) {}
  void initThread() override;
  std::unique_ptr<LoopbackStream> newStream() override;

 private:
  AudioPlatform& audio_;
  bool restingWaits_;
};

}  // namespace tavrin
