// A long stall (a computer waking from sleep with the stream still open) must not
// make the capture thread ask for one block of the whole gap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "capture/session.h"
#include "support/fake_audio.h"

namespace {
std::atomic<bool> tracking{false};
std::atomic<std::size_t> largest{0};
// The analyzer's backlog of samples for a fresh analysis (a few seconds, made
// once when the session creates its analyzer) is not a block of zeros: its size
// is set aside, once.
std::atomic<std::size_t> setAside{0};
}  // namespace

// Every allocation of this test program goes through here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // malloc and free pair up here
void* operator new(std::size_t n) {
  if (tracking.load()) {
    std::size_t expected = n;
    if (setAside.compare_exchange_strong(expected, 0)) {
      if (void* p = std::malloc(n)) return p;
      throw std::bad_alloc();
    }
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
using test::testClock;

TEST(SilenceFill, HalfAnHourWithoutPacketsAllocatesAtMostOneSecondOfZeros) {
  Exchange ex;
  testClock clock;
  test::fakeAudio audio(clock);
  audio.format = test::floatExtensible(2, 48000);
  clock.stalls = {30min};
  clock.deadline = testClock::kStart + 30min + 15ms;
  std::size_t fed = 0;
  largest = 0;
  setAside = Analyzer::forStream(48000).backlogSize() * sizeof(float);
  tracking = true;
  try {
    test::wasapiSession(ex, audio, clock, [&](std::span<const float> b) { fed += b.size(); });
  } catch (const test::clockStopped&) {
  }
  tracking = false;
  // 1800.01 s are 86400480 samples: 3 s are fed, 168469 whole hops of the rest are
  // counted without being fed, and the 352 samples left over are fed.
  EXPECT_EQ(fed, 144352u);
  EXPECT_EQ(readSnapshot(ex).silent, 168750.0 / 93.75);  // every hop of the gap
  EXPECT_EQ(setAside.load(), 0u);                        // the backlog was made, once
  EXPECT_GT(largest.load(), 0u);
  EXPECT_LE(largest.load(), 48000u * sizeof(float));
}

}  // namespace
}  // namespace tavrin
