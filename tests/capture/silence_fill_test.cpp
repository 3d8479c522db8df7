// A long stall (a computer waking from sleep with the stream still open) must not
// make the capture thread ask for one block of the whole gap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "capture/session.h"
#include "support/fake_audio.h"

namespace {
constexpr std::size_t kOneSecondOfZeros = 48000u * sizeof(float);
std::atomic<bool> tracking{false};
std::atomic<bool> recording{false};
std::atomic<std::size_t> largest{0};
// The analyzer's own buffers (the backlog of samples for a fresh analysis and
// what goes with it, made once when the session creates its analyzer) are not
// blocks of zeros: the sizes of those over one second of zeros are recorded
// while one analyzer is made here, and each is set aside once in the session.
constexpr int kMaxSetAside = 16;
std::atomic<std::size_t> setAside[kMaxSetAside];
std::atomic<int> setAsideCount{0};

bool takeSetAside(std::size_t n) {
  for (auto& s : setAside) {
    std::size_t expected = n;
    if (n != 0 && s.compare_exchange_strong(expected, 0)) return true;
  }
  return false;
}
int setAsideLeft() {
  int left = 0;
  for (auto& s : setAside) left += s.load() != 0;
  return left;
}
}  // namespace

// Every allocation of this test program goes through here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // malloc and free pair up here
void* operator new(std::size_t n) {
  if (recording.load() && n > kOneSecondOfZeros) {
    const int i = setAsideCount.fetch_add(1);
    if (i < kMaxSetAside) setAside[i] = n;
  } else if (tracking.load() && !takeSetAside(n)) {
    std::size_t seen = largest.load();
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::TestClock;

TEST(SilenceFill, HalfAnHourWithoutPacketsAllocatesAtMostOneSecondOfZeros) {
  Exchange ex;
  TestClock clock;
  test::FakeAudio audio(clock);
  audio.format = test::floatExtensible(2, 48000);
  clock.stalls = {30min};
  clock.deadline = TestClock::kStart + 30min + 15ms;
  std::size_t fed = 0;
  largest = 0;
  recording = true;
  { const Analyzer made = Analyzer::forStream(48000); }
  recording = false;
  ASSERT_GT(setAsideCount.load(), 0);  // the backlog at least
  ASSERT_LE(setAsideCount.load(), kMaxSetAside);
  tracking = true;
  try {
    test::wasapiSession(ex, audio, clock, [&](std::span<const float> b) { fed += b.size(); });
  } catch (const test::ClockStopped&) {
  }
  tracking = false;
  // 1800.01 s are 86400480 samples: 3 s are fed, 168469 whole hops of the rest are
  // counted without being fed, and the 352 samples left over are fed.
  EXPECT_EQ(fed, 144352u);
  EXPECT_EQ(readSnapshot(ex).silent, 168750.0 / 93.75);  // every hop of the gap
  EXPECT_EQ(setAsideLeft(), 0);                          // the analyzer's buffers were made, once
  EXPECT_GT(largest.load(), 0u);
  EXPECT_LE(largest.load(), kOneSecondOfZeros);
}

}  // namespace
}  // namespace tavrin
