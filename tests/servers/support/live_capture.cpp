/*
 * Runs captureLoop on its own thread against a chosen sound server and records when each stream is
 * requested; destruction sets a flag that makes the clock's next sleep throw, which ends the loop.
 */
#include "support/live_capture.h"

#include <pthread.h>
#include <time.h>

#include <cstdlib>

#include "capture/pulse/pulse_backend.h"

namespace tavrin::test {

void StoppableClock::sleep(std::chrono::nanoseconds d) {
  // Tested only on entry: a sleep already under way finishes first, and the destructor's join
  // waits for it.
  if (stop) throw ClockStopped{};
  real_.sleep(d);
}

CountingBackend::CountingBackend() : inner_(makePulseBackend()) {}

std::unique_ptr<LoopbackStream> CountingBackend::newStream() {
  {
    std::lock_guard lock(mu_);
    opened_.push_back(std::chrono::steady_clock::now());
  }
  return inner_->newStream();
}

std::vector<std::chrono::steady_clock::time_point> CountingBackend::opened() {
  std::lock_guard lock(mu_);
  return opened_;
}

LiveCapture::LiveCapture(const std::string& pulseServer) {
  // Set before the thread starts, so the loop cannot read the environment while it changes.
  setenv("PULSE_SERVER", pulseServer.c_str(), 1);
  thread_ = std::thread([this] {
    try {
      captureLoop(ex, backend, clock_);
    } catch (const ClockStopped&) {
    }
  });
}

LiveCapture::~LiveCapture() {
  clock_.stop = true;
  thread_.join();
}

std::chrono::nanoseconds LiveCapture::threadCpu() {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) {
    return {};
  }
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace tavrin::test
