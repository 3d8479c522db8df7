// The snapshot exchange: private copies, the generation test of the reader, and
// the status pair.
#include <gtest/gtest.h>

#include "exchange/exchange.h"

namespace tavrin {
namespace {

// A reading with no field left at its empty value, so a field that is withheld or not copied shows
// up. Each chroma bin differs (0.5 to 11.5), which also exposes a shifted copy. Exact comparison
// is sound because values are only copied, never computed on.
Reading withResults() {
  Reading a;
  a.RMS = 0.125f;
  for (int i = 0; i < 12; ++i) a.Chroma[static_cast<std::size_t>(i)] = i + 0.5;
  a.SilentSeconds = 1.5;
  a.HasTuning = true;
  a.TuningCents = -12.25;
  a.TuningConf = 0.75;
  a.Key = KeyResult{9, true, 0, false, 0.6};
  a.BPM = BPMResult{128.0, true, 0.9};
  return a;
}

TEST(Exchange, BeforeAnyAudioTheReaderSeesTheEmptySnapshot) {
  Exchange ex;
  const Snapshot s = readSnapshot(ex);
  EXPECT_EQ(s.gen, 0);
  EXPECT_FALSE(s.key);
  EXPECT_FALSE(s.bpm);
  EXPECT_EQ(s.chroma, (std::array<double, 12>{}));
  EXPECT_FALSE(s.hasTune);
  EXPECT_EQ(s.silent, 0.0);
  const CaptureStatus st = readStatus(ex);
  EXPECT_EQ(st.statusText, "Starting\u2026");
  EXPECT_FALSE(st.capturing);
}

// The source is changed in three ways after publishing: through the optional key, by replacing the
// tempo and in one chroma bin. The snapshot must keep 9, 128.0 and 0.5.
TEST(Exchange, PublishCopiesEveryResultAndOwnsItsCopies) {
  Exchange ex;
  Reading a = withResults();
  publish(ex, a, 0);
  a.Key->Tonic = 2;  // the analyzer moves on; the snapshot must not
  a.BPM = BPMResult{90.0, false, 0.1};
  a.Chroma[0] = 99.0;
  const Snapshot s = readSnapshot(ex);
  EXPECT_EQ(s.gen, 0);
  EXPECT_EQ(s.rms, 0.125f);
  EXPECT_EQ(s.chroma[0], 0.5);
  EXPECT_EQ(s.chroma[11], 11.5);
  EXPECT_EQ(s.silent, 1.5);
  EXPECT_TRUE(s.hasTune);
  EXPECT_EQ(s.tCents, -12.25);
  EXPECT_EQ(s.tConf, 0.75);
  ASSERT_TRUE(s.key);
  EXPECT_EQ(*s.key, (KeyResult{9, true, 0, false, 0.6}));
  ASSERT_TRUE(s.bpm);
  EXPECT_EQ(*s.bpm, (BPMResult{128.0, true, 0.9}));
}

TEST(Exchange, TempoWithoutKeyIsPublishedAsSuch) {
  Exchange ex;
  Reading a = withResults();
  a.Key.reset();
  publish(ex, a, 0);
  const Snapshot s = readSnapshot(ex);
  EXPECT_FALSE(s.key);
  EXPECT_TRUE(s.bpm);
}

TEST(Exchange, SnapshotOfAnOldGenerationIsNeverShown) {
  Exchange ex;
  const Reading a = withResults();
  publish(ex, a, 0);
  // Moves the current generation from 0 to 1, so anything published with 0 is stale from here on.
  ex.resetGen.fetch_add(1);  // Reset pressed
  // A block whose generation test ran before the press publishes after it.
  publish(ex, a, 0);
  const Snapshot s = readSnapshot(ex);
  EXPECT_FALSE(s.key);
  EXPECT_FALSE(s.bpm);
  EXPECT_EQ(s.chroma, (std::array<double, 12>{}));
  EXPECT_EQ(s.silent, 0.0);
  EXPECT_FALSE(s.hasTune);
  EXPECT_EQ(s.tCents, 0.0);
  EXPECT_EQ(s.tConf, 0.0);
  {
    // The lock covers only this direct look at latestSnap and is released before publish and
    // readSnapshot are called again.
    std::lock_guard lock(ex.snapMu);
    EXPECT_TRUE(ex.latestSnap.key);  // still held, only not shown
  }
  // The same reading, now tagged with the current generation, is shown: the tag decides, not the
  // content.
  publish(ex, a, 1);
  EXPECT_TRUE(readSnapshot(ex).key);
}

TEST(Exchange, StatusIsWrittenAndReadAsOnePair) {
  Exchange ex;
  // Sets both halves first, so that the text-only call after it has a true flag to preserve.
  setStatus(ex, "Listening to your PC's audio", true);
  setStatusText(ex, "Switching audio device\u2026");
  CaptureStatus st = readStatus(ex);
  EXPECT_EQ(st.statusText, "Switching audio device\u2026");
  EXPECT_TRUE(st.capturing);  // the text alone leaves the flag
  setStatus(ex, "Reading audio failed (0x88890004) \u2014 retrying\u2026", false);
  st = readStatus(ex);
  EXPECT_EQ(st.statusText, "Reading audio failed (0x88890004) \u2014 retrying\u2026");
  EXPECT_FALSE(st.capturing);
}

}  // namespace
}  // namespace tavrin
