// The per-hop paths allocate nothing: a minute of music through feed, with every
// scheduled step (onset, chroma, tempo with its votes, key) and an automatic
// reset after silence, makes no call of operator new.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/support/alloc_counter.h"
#include "analysis/support/analyzer_probe.h"
#include "testmusic/synth.h"

namespace tavrin {
namespace {

// Kick and click every beat at 120 BPM, an A minor chord, faint noise.
std::vector<float> music(double sr, double seconds) {
  ClickSpec spec;
  spec.rate = sr;
  spec.seconds = seconds;
  spec.bpm = 120;
  spec.kickHz = 60;
  spec.chords = {{220.0, 261.63, 329.63}};
  spec.seed = 1;
  return clickMusic(spec);
}

void feed(Analyzer& a, std::span<const float> x, std::size_t block) {
  for (std::size_t pos = 0; pos < x.size(); pos += block)
    a.feed(x.subspan(pos, std::min(block, x.size() - pos)));
}

TEST(Allocation, FeedAllocatesNothing) {
  for (double rate : {44100.0, 48000.0}) {
    Analyzer a = Analyzer(rate);
    const std::vector<float> song = music(rate, 60.0);
    const std::vector<float> silence(static_cast<std::size_t>(rate * 3.0), 0.0f);
    const std::int64_t generation = a.reading().Generation;

    const long before = testsupport::allocationCount();
    feed(a, song, 480);
    feed(a, silence, 4096);  // longer than the reset limit …
    feed(a, song, 441);      // … so the music's return resets the analyzer
    EXPECT_EQ(testsupport::allocationCount() - before, 0) << rate << " Hz";
    // The minute really ran every step: tempo, key and the reset.
    EXPECT_EQ(a.reading().Generation, generation + 1);
    ASSERT_TRUE(a.reading().BPM.has_value());
    EXPECT_EQ(a.reading().BPM->Value, 120.0);
    EXPECT_TRUE(a.reading().Key.has_value());
    EXPECT_EQ(inside(a).tempoRecent.size(), 60u);
  }
}

// A high-rate device: the front stage filters and decimates every packet into
// buffers sized at creation.
TEST(Allocation, HighRateStreamAllocatesNothing) {
  for (double rate : {96000.0, 192000.0, 352800.0}) {
    Analyzer a = Analyzer::forStream(rate);
    const std::vector<float> song = music(rate, 20.0);
    const long before = testsupport::allocationCount();
    feed(a, song, static_cast<std::size_t>(rate / 100));
    feed(a, song, 9001);  // pieces longer than the front stage's chunk
    EXPECT_EQ(testsupport::allocationCount() - before, 0) << rate << " Hz";
    ASSERT_TRUE(a.reading().BPM.has_value());
    EXPECT_EQ(a.reading().BPM->Value, 120.0);
  }
}

TEST(Allocation, CounterSeesAllocations) {
  // Without this the test above could pass with a counter that never counts.
  const long before = testsupport::allocationCount();
  void* p = ::operator new(64);  // a direct call: not subject to elision
  const long after = testsupport::allocationCount();
  ::operator delete(p);
  EXPECT_EQ(after - before, 1);
}

}  // namespace
}  // namespace tavrin
