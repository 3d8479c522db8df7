#pragma once
// Time as the capture thread sees it: a monotonic reading and a sleep. Tests
// pass a simulated clock so minutes of polling run in milliseconds.
#include <chrono>

namespace tavrin {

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

}  // namespace tavrin
