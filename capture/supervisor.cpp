// The capture thread's whole life: sessions back to back, the status after each.
#include <thread>

#include "capture/session.h"

namespace tavrin {

using namespace std::chrono_literals;

std::chrono::nanoseconds SystemClock::now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

void SystemClock::sleep(std::chrono::nanoseconds d) {
  std::this_thread::sleep_for(d);
}

void captureLoop(Exchange& ex, LoopbackBackend& backend, Clock& clock) {
  backend.initThread();
  std::optional<CarriedAnalysis> carried;  // from a session whose stream went quiet
  for (;;) {
    SessionEnd end;
    {
      const std::unique_ptr<LoopbackStream> stream = backend.newStream();
      end = captureOnce(ex, *stream, clock, carried);
    }  // everything of the session is given back before the status changes
    if (end.quiet) {
      // Reopen at once, with no word to the window: if the stream was merely idle
      // the new one streams on where it stopped; if it had died, opening fails and
      // says why like any failure.
      continue;
    }
    if (end.err) {
      setStatus(ex, end.err->message() + kRetrying, false);
    } else {
      setStatusText(ex, kStatusSwitching);  // only a streaming session gets here
    }
    clock.sleep(1s);
  }
}

}  // namespace tavrin
