// The capture thread's whole life: sessions back to back, the status after each.
#include <thread>

#include "capture/session.h"
#include "capture/wasapi_stream.h"

namespace tavrin {

using namespace std::chrono_literals;

std::chrono::nanoseconds SystemClock::now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

void SystemClock::sleep(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

void captureLoop(Exchange& ex, LoopbackBackend& backend, Clock& clock) {
  backend.initThread();
  for (;;) {
    std::optional<hrError> err;
    {
      const std::unique_ptr<LoopbackStream> stream = backend.newStream();
      err = captureOnce(ex, *stream, clock);
    }  // everything of the session is given back before the status changes
    if (err) {
      setStatus(ex, err->Error() + kRetrying, false);
    } else {
      setStatusText(ex, kStatusSwitching);  // only a streaming session gets here
    }
    clock.sleep(1s);
  }
}

void captureLoop(Exchange& ex, AudioPlatform& audio, Clock& clock) {
  WasapiBackend backend(audio);
  captureLoop(ex, backend, clock);
}

}  // namespace tavrin
