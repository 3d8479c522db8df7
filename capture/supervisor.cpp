// The capture thread's whole life: sessions back to back, the status after each.
#include <thread>

#include "capture/session.h"

namespace tavrin {

using namespace std::chrono_literals;

std::chrono::nanoseconds SystemClock::now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

void SystemClock::sleep(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

void captureLoop(Exchange& ex, AudioPlatform& audio, Clock& clock) {
  // A std::thread stays on its own OS thread for life, so COM initialised here
  // covers every session. Its result is ignored and it is never uninitialised.
  audio.CoInitializeEx(kCoinitMultithreaded);
  for (;;) {
    if (const std::optional<hrError> err = captureOnce(ex, audio, clock)) {
      setStatus(ex, err->Error() + kRetrying, false);
    } else {
      setStatusText(ex, kStatusSwitching);  // only a streaming session gets here
    }
    clock.sleep(1s);
  }
}

}  // namespace tavrin
