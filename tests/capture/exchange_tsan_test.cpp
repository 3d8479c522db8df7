// The exchange under real concurrency: the capture side feeds and publishes while
// the window side reads snapshots and status and presses Reset. Built with
// ThreadSanitizer (label tsan) it also proves every shared access is guarded.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analysis/support/analyzer_probe.h"
#include "capture/session.h"
#include "exchange/exchange.h"

namespace tavrin {
namespace {

TEST(ExchangeThreads, ReaderNeverSeesAStaleOrTornSnapshot) {
  Exchange ex;
  std::atomic<bool> done{false};
  std::atomic<bool> running{false};
  constexpr int kRounds = 5000;

  std::thread capture([&] {
    CaptureStream s{Analyzer(8000.0), ex.resetGen.load()};
    for (int i = 1; !done.load(); ++i) {
      // Results coded by the round (exact in f32), so a torn copy would mix two rounds.
      const int v = i % 1000000 + 1;
      inside(s.a).RMS = static_cast<float>(v);
      inside(s.a).SilentSeconds = v;
      inside(s.a).Chroma.fill(v);
      inside(s.a).Key = KeyResult{v % 12, (v & 1) != 0, 0, false, static_cast<double>(v)};
      inside(s.a).BPM = BPMResult{static_cast<double>(v), false, 0};
      feedBlock(ex, s, {});  // may Reset, which clears chroma, key and tempo
      running = true;
      if (v % 64 == 0) setStatus(ex, (v & 64) ? "on" : "off", (v & 64) != 0);
    }
  });

  while (!running.load()) std::this_thread::yield();
  std::int64_t presses = 0;
  std::int64_t shown = 0;
  for (int r = 0; r < kRounds; ++r) {
    if (r % 100 == 99) {
      ex.resetGen.fetch_add(1);
      ++presses;
    }
    const Snapshot s = readSnapshot(ex);
    if (s.gen == presses && s.rms != 0) {
      ++shown;
      EXPECT_EQ(s.silent, static_cast<double>(s.rms));
      const double c = s.chroma[0];
      for (double v : s.chroma) EXPECT_EQ(v, c);
      if (s.key) {
        EXPECT_EQ(s.key->Conf, c);
        EXPECT_EQ(s.bpm->Value, c);
      }
    } else {
      // Anything of another generation reads as the empty snapshot.
      EXPECT_EQ(s.gen, 0);
      EXPECT_FALSE(s.key);
      EXPECT_EQ(s.chroma[5], 0.0);
    }
    const CaptureStatus st = readStatus(ex);
    if (st.statusText == "on") {
      EXPECT_TRUE(st.capturing);
    } else if (st.statusText == "off") {
      EXPECT_FALSE(st.capturing);
    }
    std::this_thread::yield();
  }
  done = true;
  capture.join();
  EXPECT_GT(shown, 0);
}

}  // namespace
}  // namespace tavrin
