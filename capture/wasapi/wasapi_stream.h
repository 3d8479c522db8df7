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
  explicit WasapiStream(AudioPlatform& audio);
  WasapiStream(const WasapiStream&) = delete;
  WasapiStream& operator=(const WasapiStream&) = delete;
  ~WasapiStream() override;

  std::optional<CaptureError> open(StreamFormat& fmt) override;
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
};

// Sessions over a WASAPI platform; initThread initialises COM (result ignored).
class WasapiBackend final : public LoopbackBackend {
 public:
  explicit WasapiBackend(AudioPlatform& audio) : audio_(audio) {}
  void initThread() override;
  std::unique_ptr<LoopbackStream> newStream() override;

 private:
  AudioPlatform& audio_;
};

}  // namespace tavrin
