#pragma once
// The capture thread as the program runs it (captureLoop over the libpulse
// backend, on a thread of its own), for the server tests and the capture
// benchmark; it stops when the owner goes.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/loopback.h"
#include "capture/session.h"
#include "exchange/exchange.h"

namespace tavrin::test {

struct ClockStopped {};

// The real clock; its sleep ends the capture thread once `stop` is set.
class StoppableClock final : public Clock {
 public:
  std::atomic<bool> stop{false};
  std::chrono::nanoseconds now() override { return real_.now(); }
  void sleep(std::chrono::nanoseconds d) override;

 private:
  SystemClock real_;
};

// The libpulse backend, noting when each session began.
class CountingBackend final : public LoopbackBackend {
 public:
  CountingBackend();
  void initThread() override { inner_->initThread(); }
  std::unique_ptr<LoopbackStream> newStream() override;
  std::vector<std::chrono::steady_clock::time_point> opened();

 private:
  std::unique_ptr<LoopbackBackend> inner_;
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> opened_;
};

// captureLoop on its own thread, on the server that `pulseServer` names (set as
// PULSE_SERVER for the whole process before the thread starts).
class LiveCapture {
 public:
  explicit LiveCapture(const std::string& pulseServer);
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;
  ~LiveCapture();

  // CPU time the capture thread has used so far.
  std::chrono::nanoseconds threadCpu();

  Exchange ex;
  CountingBackend backend;

 private:
  StoppableClock clock_;
  std::thread thread_;
};

}  // namespace tavrin::test
