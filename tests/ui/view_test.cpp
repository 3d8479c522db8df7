#include "ui/view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_window.h"
#include "ui/win32/win32.h"

namespace tavrin {
namespace {

using testing::FakeWindow;
using testing::utf8;

// The detail's advice names the sound settings of the system the test runs on:
// Windows' in the cross build (under Wine), the system's own natively.
#ifdef _WIN32
constexpr const char* kAdvice =
    "Make sure a speaker or headphone device is enabled in Windows Sound settings.";
#else
constexpr const char* kAdvice =
    "Make sure the sound server (PipeWire or PulseAudio) is running and an output device is "
    "enabled in the Sound settings.";
#endif

const std::string kCantHear =
    std::string(
        "Can't hear the PC's audio output (Audio device activation failed (0x88890004) "
        "\u2014 retrying\u2026). ") +
    kAdvice;
const std::string kDeviceLost =
    std::string("Can't hear the PC's audio output (Device lost). ") + kAdvice;

KeyResult aMinorAltC() {
  return KeyResult{9, true, 0, false, 0.8};
}

// A view, its exchange and a recording window, as the window thread has them.
struct Fixture : ::testing::Test {
  View v;
  Exchange ex;
  FakeWindow fake;
  WindowState w{1.0, FakeWindow::kWindow, 0};
  WinTopWindow top{fake, w};

  // Publishes s as the capture side would, under the current generation.
  void put(Snapshot s) {
    s.gen = ex.resetGen.load();
    std::lock_guard lock(ex.snapMu);
    ex.latestSnap = s;
  }
  void status(const std::string& text, bool capturing) { setStatus(ex, text, capturing); }
  bool refresh() { return tick(v, ex, top); }
  void press(int x, int y) { click(v, ex, top, w.uiScale, packPosition(x, y)); }
  std::vector<std::string> titles() const {
    std::vector<std::string> t;
    for (const auto& s : fake.titles) t.push_back(utf8(s));
    return t;
  }
};

Snapshot listening() {
  Snapshot s;
  s.silent = 0;
  return s;
}

using ViewStart = Fixture;

TEST_F(ViewStart, BeforeAnyAudio) {
  EXPECT_FALSE(refresh());
  EXPECT_EQ(v.statusLine, "Starting…");
  EXPECT_EQ(v.statusColor, colMuted);
  EXPECT_EQ(v.statusDetail, "");
  EXPECT_EQ(v.keyName, "—");
  EXPECT_EQ(v.bpmText, "—");
  EXPECT_EQ(v.bpmWhole, "—");
  // The window was created with this title, but the first refresh sets it anyway.
  EXPECT_EQ(titles(), std::vector<std::string>{"Tavrin"});
  EXPECT_EQ(fake.count("SetWindowTextW"), 1u);
  EXPECT_EQ(fake.calls[0].args[0], static_cast<std::int64_t>(FakeWindow::kWindow));
  EXPECT_FALSE(refresh());
  EXPECT_EQ(fake.calls.size(), 1u);  // nothing new for the platform
}

using ViewStatus = Fixture;

TEST_F(ViewStatus, Rows) {
  KeyResult k = aMinorAltC();
  BPMResult t{120, true, 0.9};
  const std::string err = "Audio device activation failed (0x88890004) \u2014 retrying\u2026";
  const struct {
    const char* name;
    bool capturing;
    std::string text;
    double silent;
    bool keyHeldBefore;  // a refresh with a key ran first
    std::optional<KeyResult> key;
    std::optional<BPMResult> bpm;
    const char* line;
    ColorRef colour;
    const char* detail;
  } rows[] = {
      {"starting", false, "Starting…", 0, false, {}, {}, "Starting…", colMuted, ""},
      {"starting ignores results", false, "Starting…", 0, true, k, t, "Starting…", colMuted, ""},
      {"error", false, err, 0, false, {}, {}, "No audio", colWarn, kCantHear.c_str()},
      {"stopped with a plain text",
       false,
       "Device lost",
       0,
       true,
       k,
       {},
       "No audio",
       colWarn,
       kDeviceLost.c_str()},
      {"silent, key held", true, "Capturing", 5, true, {}, {}, "Paused", colMuted, ""},
      {"silent, no key ever",
       true,
       "Capturing",
       5,
       false,
       {},
       {},
       "Waiting for audio",
       colMuted,
       ""},
      // The held key is the one from before this refresh: a first key arriving
      // with silence does not make it "Paused" yet.
      {"silent, first key", true, "Capturing", 5, false, k, {}, "Waiting for audio", colMuted, ""},
      {"silent exactly 1, nothing",
       true,
       "Capturing",
       1,
       true,
       {},
       {},
       "Analyzing…",
       colAccent,
       ""},
      {"silent exactly 1, key", true, "Capturing", 1, false, k, {}, "Listening", colGood, ""},
      {"tempo only", true, "Capturing", 0, false, {}, t, "Listening", colGood, ""},
      {"neither", true, "Capturing", 0.5, false, {}, {}, "Analyzing…", colAccent, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    View fresh;
    v = fresh;
    if (r.keyHeldBefore) {
      Snapshot withKey = listening();
      withKey.key = k;
      put(withKey);
      refresh();
    }
    Snapshot s;
    s.silent = r.silent;
    s.key = r.key;
    s.bpm = r.bpm;
    put(s);
    status(r.text, r.capturing);
    refresh();
    EXPECT_EQ(v.statusLine, r.line);
    EXPECT_EQ(v.statusColor, r.colour);
    EXPECT_EQ(v.statusDetail, r.detail);
  }
}

TEST_F(ViewStatus, LinuxAdviceEndsTheSameSentence) {
  status("Device lost", false);
  refresh();
#ifdef _WIN32
  EXPECT_EQ(v.statusDetail,
            "Can't hear the PC's audio output (Device lost). Make sure a speaker or headphone "
            "device is enabled in Windows Sound settings.");
#else
  EXPECT_EQ(v.statusDetail,
            "Can't hear the PC's audio output (Device lost). Make sure the sound server (PipeWire "
            "or PulseAudio) is running and an output device is enabled in the Sound settings.");
#endif
}

TEST_F(ViewStatus, DetailClearsWhenCaptureRecovers) {
  status("Device lost", false);
  EXPECT_TRUE(refresh());
  EXPECT_NE(v.statusDetail, "");
  status("Capturing", true);
  put(listening());
  EXPECT_TRUE(refresh());
  EXPECT_EQ(v.statusLine, "Analyzing…");
  EXPECT_EQ(v.statusDetail, "");
}

using ViewChroma = Fixture;

TEST_F(ViewChroma, NormalisedToTheLargest) {
  Snapshot s;
  s.chroma = {0, 2, 4, 0, 1, 0, 0, 0, 0, 0, 0, 3};
  put(s);
  refresh();
  const std::array<double, 12> want = {0, 0.5, 1, 0, 0.25, 0, 0, 0, 0, 0, 0, 0.75};
  EXPECT_EQ(v.normChroma, want);

  // All zero (or nothing positive) keeps the bars' targets as they were.
  for (const auto& chroma : {std::array<double, 12>{}, std::array<double, 12>{-1, -2}}) {
    s.chroma = chroma;
    put(s);
    refresh();
    EXPECT_EQ(v.normChroma, want);
  }
}

using ViewKey = Fixture;

TEST_F(ViewKey, HeldAndMarkedStale) {
  status("Capturing", true);
  Snapshot s = listening();
  s.key = aMinorAltC();
  put(s);
  EXPECT_TRUE(refresh());
  EXPECT_EQ(v.keyName, "Am");
  EXPECT_EQ(v.keyCamelot, "8A");
  EXPECT_EQ(v.altText, "alt: C · 8B");
  EXPECT_EQ(v.keySummary, "A minor · 8A  ·  alt C");
  EXPECT_EQ(v.scaleTones, std::bitset<12>().set(9).set(11).set(0).set(2).set(4).set(5).set(7));
  EXPECT_EQ(titles().back(), "Tavrin");  // no tempo yet

  s.key.reset();
  put(s);
  EXPECT_TRUE(refresh());
  EXPECT_EQ(v.keyName, "Am");
  EXPECT_EQ(v.keyCamelot, "8A");
  EXPECT_EQ(v.altText, "alt: C · 8B");
  EXPECT_EQ(v.keySummary, "updating…");
  EXPECT_EQ(v.scaleTones.count(), 7u);
  EXPECT_FALSE(refresh());  // still stale: nothing changed

  s.key = KeyResult{3, false, 0, true, 0.6};  // Eb major, alt Cm
  put(s);
  EXPECT_TRUE(refresh());
  EXPECT_EQ(v.keyName, "Eb");
  EXPECT_EQ(v.keyCamelot, "5B");
  EXPECT_EQ(v.altText, "alt: Cm · 5A");
  EXPECT_EQ(v.keySummary, "Eb major · 5B  ·  alt Cm");
  EXPECT_EQ(v.scaleTones, std::bitset<12>().set(3).set(5).set(7).set(8).set(10).set(0).set(2));
}

using ViewTempo = Fixture;

TEST_F(ViewTempo, FactorStabilityAndStaleness) {
  status("Capturing", true);
  Snapshot s = listening();
  s.key = aMinorAltC();
  s.bpm = BPMResult{120, false, 0.5};
  put(s);
  EXPECT_TRUE(refresh());
  EXPECT_EQ(v.bpmText, "120");
  EXPECT_EQ(v.bpmSummary, "120 BPM · settling…");
  EXPECT_FALSE(v.bpmSteady);

  s.bpm = BPMResult{120, true, 0.5};
  put(s);
  EXPECT_TRUE(refresh());  // only the stable state changed
  EXPECT_EQ(v.bpmSummary, "120 BPM · stable");
  EXPECT_TRUE(v.bpmSteady);
  EXPECT_EQ(titles().back(), "Am 8A · 120 BPM — Tavrin");

  press(50, 250);  // ½×
  EXPECT_EQ(v.bpmFactor, 0.5);
  EXPECT_EQ(v.bpmText, "60");
  EXPECT_EQ(v.bpmWhole, "60");
  EXPECT_EQ(v.bpmSummary, "60 BPM · stable");
  EXPECT_EQ(titles().back(), "Am 8A · 60 BPM — Tavrin");
  EXPECT_EQ(utf8(fake.titles.back()), "Am 8A \u00B7 60 BPM \u2014 Tavrin");

  s.bpm.reset();
  put(s);
  EXPECT_TRUE(refresh());
  EXPECT_EQ(v.bpmText, "60");
  EXPECT_EQ(v.bpmSummary, "60 BPM · updating…");
  EXPECT_FALSE(v.bpmSteady);

  s.bpm = BPMResult{127.7, true, 0.5};  // a new tempo keeps the factor
  put(s);
  refresh();
  EXPECT_EQ(v.bpmText, "63.9");  // 63.85, stored just above the half
  EXPECT_EQ(v.bpmWhole, "64");
  EXPECT_EQ(titles().back(), "Am 8A · 64 BPM — Tavrin");
}

TEST_F(ViewTempo, FactorThroughTheButtons) {
  const struct {
    std::vector<char> presses;  // 'h' ½×, 'd' 2×, 'r' Reset
    double factor;
  } cases[] = {{{'h'}, 0.5},         {{'h', 'h'}, 0.25},   {{'h', 'd'}, 1},
               {{'d', 'd', 'd'}, 8}, {{'d', 'd', 'r'}, 1}, {{'h', 'r', 'd'}, 2}};
  for (const auto& c : cases) {
    View fresh;
    v = fresh;
    for (char p : c.presses) {
      if (p == 'h') press(59, 269);  // bottom-right corner inside ½×
      if (p == 'd') press(84, 246);  // top-left corner of 2×
      if (p == 'r') press(135, 28);  // bottom-right corner inside Reset
    }
    EXPECT_EQ(v.bpmFactor, c.factor) << c.presses.size();
  }
}

// The factor has no bound; past what a 64-bit whole number holds the tempo
// still reads as its digits.
TEST_F(ViewTempo, HugeFactorStillPrintsTheNumber) {
  Snapshot s = listening();
  s.bpm = BPMResult{120, true, 0.5};
  put(s);
  v.bpmFactor = 0x1p60;  // 120 × 2^60 ≈ 1.38e20
  refresh();
  EXPECT_EQ(v.bpmWhole, "138350580552821637120");
  EXPECT_EQ(v.bpmText, "138350580552821637120");
}

using ViewTuning = Fixture;

TEST_F(ViewTuning, Texts) {
  const std::optional<KeyResult> none;
  const struct {
    double cents, conf;
    std::optional<KeyResult> key;
    const char *hz, *summary, *centsText, *note;
  } cases[] = {
      {0, 0.9, none, "440", "A = 440.0 Hz", "in tune", "in tune with A=440"},
      {-12.34, 0.9, none, "436.9", "A = 436.9 Hz", "\u221212.3 cents", "12 cents flat"},
      {3.96, 0.9, none, "441", "A = 441.0 Hz", "+4.0 cents", "in tune with A=440"},
      {-0.04, 0.9, none, "440", "A = 440.0 Hz", "in tune", "in tune with A=440"},
      {-0.05, 0.9, none, "440", "A = 440.0 Hz", "\u22120.1 cents", "in tune with A=440"},
      {4.5, 0.9, none, "441.1", "A = 441.1 Hz", "+4.5 cents", "5 cents sharp"},
      {23, 0.25, aMinorAltC(), "445.9", "A = 445.9 Hz", "+23.0 cents",
       "Am +23\u00A2  =  Bbm -77\u00A2"},
      {23, 0.2, aMinorAltC(), "445.9", "A = 445.9 Hz", "+23.0 cents",
       "Am +23\u00A2  =  Bbm -77\u00A2 \u00B7 unsure"},
      {-17, 0.1, none, "435.7", "A = 435.7 Hz", "\u221217.0 cents", "17 cents flat \u00B7 unsure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cents);
    View fresh;
    v = fresh;
    Snapshot s;
    s.hasTune = true;
    s.tCents = c.cents;
    s.tConf = c.conf;
    s.key = c.key;
    put(s);
    refresh();
    EXPECT_EQ(v.tuneHz, c.hz);
    EXPECT_EQ(v.tuneSummary, c.summary);
    EXPECT_EQ(v.centsText, c.centsText);
    EXPECT_EQ(v.tuneNote, c.note);
  }
}

TEST_F(ViewTuning, KeptWithoutEstimateAndRelatedToTheHeldKey) {
  Snapshot s;
  s.key = aMinorAltC();
  put(s);
  refresh();  // the key is now held

  s.key.reset();
  s.hasTune = true;
  s.tCents = -23;
  s.tConf = 0.5;
  put(s);
  refresh();
  EXPECT_EQ(v.tuneNote, "Am -23\u00A2  =  Abm +77\u00A2");

  s.hasTune = false;
  s.tCents = 10;
  put(s);
  EXPECT_FALSE(refresh());  // no estimate: the tuning texts stay
  EXPECT_EQ(v.tuneNote, "Am -23\u00A2  =  Abm +77\u00A2");
  EXPECT_EQ(v.centsText, "\u221223.0 cents");
}

using ViewChange = Fixture;

// Each of the thirteen texts takes part in the change test: knock one out of
// place and the next refresh both restores it and reports a change.
TEST_F(ViewChange, EveryTextCounts) {
  status("Device lost", false);  // a status detail to show
  Snapshot s;
  s.key = aMinorAltC();
  s.bpm = BPMResult{120, true, 0.9};
  s.hasTune = true;
  s.tCents = 12;
  s.tConf = 0.9;
  put(s);
  refresh();
  ASSERT_FALSE(refresh());
  for (std::string View::*field :
       {&View::statusLine, &View::keyName, &View::keySummary, &View::bpmWhole, &View::bpmSummary,
        &View::tuneSummary, &View::tuneNote, &View::statusDetail, &View::keyCamelot, &View::altText,
        &View::bpmText, &View::tuneHz, &View::centsText}) {
    const std::string kept = v.*field;
    ASSERT_FALSE(kept.empty());
    v.*field = kept + "x";
    EXPECT_TRUE(refresh()) << kept;
    EXPECT_EQ(v.*field, kept);
  }
}

TEST_F(ViewChange, CentsAloneIsAChange) {
  Snapshot s;
  s.hasTune = true;
  s.tConf = 0.9;
  s.tCents = 12.0;
  put(s);
  refresh();
  const View before = v;
  s.tCents = 12.1;  // same Hz texts and note, one tenth of a cent more
  put(s);
  EXPECT_TRUE(refresh());
  EXPECT_EQ(v.tuneHz, before.tuneHz);
  EXPECT_EQ(v.tuneSummary, before.tuneSummary);
  EXPECT_EQ(v.tuneNote, before.tuneNote);
  EXPECT_EQ(v.centsText, "+12.1 cents");
}

using ViewTitle = Fixture;

TEST_F(ViewTitle, OnlyChangesReachThePlatform) {
  setTitle(v, top, "Am 8A · 120 BPM — Tavrin");
  setTitle(v, top, "Am 8A · 120 BPM — Tavrin");
  EXPECT_EQ(fake.count("SetWindowTextW"), 1u);
  EXPECT_EQ(fake.titles.back(), u"Am 8A \u00B7 120 BPM \u2014 Tavrin");
  setTitle(v, top, "Tavrin");
  setTitle(v, top, "Am 8A · 120 BPM — Tavrin");
  EXPECT_EQ(fake.count("SetWindowTextW"), 3u);
  EXPECT_EQ(v.lastTitle, "Am 8A · 120 BPM — Tavrin");
}

TEST(Box, HitEdges) {
  const struct {
    Box b;
    int x, y;
    bool hit;
  } cases[] = {
      {halfBox, 40, 246, true},   {halfBox, 77, 269, true},     {halfBox, 78, 250, false},
      {halfBox, 50, 270, false},  {halfBox, 39, 250, false},    {halfBox, 50, 245, false},
      {doubleBox, 84, 246, true}, {doubleBox, 122, 250, false}, {topBox, 16, 7, true},
      {topBox, 77, 28, true},     {topBox, 78, 10, false},      {topBox, 20, 29, false},
      {resetBox, 86, 7, true},    {resetBox, 135, 28, true},    {resetBox, 136, 10, false},
      {resetBox, 100, 29, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.b.hit(c.x, c.y), c.hit) << c.b.left << "," << c.b.top << " @ " << c.x << "," << c.y;
  }
}

using ViewClick = Fixture;

// Device positions go through the scale and are rounded, not truncated.
TEST_F(ViewClick, ScaledHitTest) {
  enum Effect { None, Half, Twice, Reset, Top };
  const struct {
    double scale;
    int x, y;
    Effect e;
  } cases[] = {
      {1, 40, 246, Half},     {1, 78, 246, None},  {1, 60, 270, None}, {1, 121, 269, Twice},
      {1, 100, 7, Reset},     {1, 136, 7, None},   {1, 16, 28, Top},   {1, 50, 29, None},
      {1, 82, 250, None},     {1, -40, 250, None}, {1, 50, -10, None}, {1, 0, 0, None},
      {1.5, 60, 369, Half},    // (40, 246)
      {1.5, 117, 369, None},   // x 78: right edge of ½×
      {1.5, 126, 369, Twice},  // (84, 246)
      {1.5, 150, 10, Reset},   // y 6.67 rounds to 7
      {1.5, 150, 43, None},    // y 28.67 rounds to 29: below Reset
      {1.5, 30, 42, Top},      // (20, 28)
      {1.5, 59, 368, None},    // (39.3, 245.3)
      {1.75, 135, 431, Half},  // (77.1, 246.3)
      {1.75, 136, 431, None},  // x 77.7 rounds to 78: right edge of ½×
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale << " @ " << c.x << "," << c.y);
    View fresh;
    v = fresh;
    v.bpmFactor = 4;
    v.keyName = "Am";
    fake.clear();
    w.uiScale = c.scale;
    press(c.x, c.y);
    EXPECT_EQ(v.bpmFactor, c.e == Half ? 2 : c.e == Twice ? 8 : c.e == Reset ? 1 : 4);
    EXPECT_EQ(v.pinned, c.e == Top);
    EXPECT_EQ(fake.count("SetWindowPos"), c.e == Top ? 1u : 0u);
    // A press beside the controls neither refreshes nor repaints.
    EXPECT_EQ(fake.count("InvalidateRect"), c.e == None ? 0u : 1u);
    EXPECT_EQ(fake.count("SetWindowTextW"), c.e == None ? 0u : 1u);
  }
}

TEST_F(ViewClick, OnTopFlipsAndEveryCommandRefreshesThenRepaints) {
  press(20, 10);
  press(20, 10);
  EXPECT_FALSE(v.pinned);
  std::vector<std::vector<std::int64_t>> positions;
  for (const auto& c : fake.calls) {
    if (c.name == "SetWindowPos") positions.push_back(c.args);
  }
  const auto win = static_cast<std::int64_t>(FakeWindow::kWindow);
  EXPECT_EQ(positions, (std::vector<std::vector<std::int64_t>>{{win, -1, 0, 0, 0, 0, 3},
                                                               {win, -2, 0, 0, 0, 0, 3}}));
  // Order per press: SetWindowPos, then the refresh (title on the first), then the repaint.
  std::vector<std::string> names;
  for (const auto& c : fake.calls) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"SetWindowPos", "SetWindowTextW", "InvalidateRect",
                                             "SetWindowPos", "InvalidateRect"}));
  const auto& inv = fake.first("InvalidateRect").args;
  EXPECT_EQ(inv, (std::vector<std::int64_t>{win, 0, 0}));  // whole client area, no erase
}

// Records the view as it is when the repaint is requested.
struct RepaintWatch : FakeWindow {
  const View* watched = nullptr;
  std::vector<std::string> statusAtRepaint;
  int invalidateRect(Handle window, const Rect* r, int erase) override {
    statusAtRepaint.push_back(watched->statusLine);
    return FakeWindow::invalidateRect(window, r, erase);
  }
};

using ViewReset = Fixture;

TEST_F(ViewReset, ClearsResultsAndDiscardsTheOldGeneration) {
  RepaintWatch watch;
  watch.watched = &v;
  WinTopWindow watchTop{watch, w};
  status("Capturing", true);
  Snapshot s = listening();
  s.key = aMinorAltC();
  s.bpm = BPMResult{120, true, 0.9};
  s.chroma[9] = 2;
  s.hasTune = true;
  s.tCents = 12;
  s.tConf = 0.8;
  put(s);
  tick(v, ex, watchTop);
  v.bpmFactor = 2;
  v.pinned = true;
  ASSERT_EQ(v.statusLine, "Listening");

  // Straight after clearing, before any refresh.
  View cleared = v;
  resetAll(cleared, ex);
  EXPECT_EQ(ex.resetGen.load(), 1);
  EXPECT_EQ(cleared.keyName, "—");
  EXPECT_EQ(cleared.bpmText, "—");
  EXPECT_EQ(cleared.bpmWhole, "—");
  for (const std::string* t :
       {&cleared.keyCamelot, &cleared.altText, &cleared.keySummary, &cleared.bpmSummary,
        &cleared.tuneSummary, &cleared.tuneHz, &cleared.centsText, &cleared.tuneNote}) {
    EXPECT_EQ(*t, "");
  }
  EXPECT_FALSE(cleared.heldKey);
  EXPECT_FALSE(cleared.heldBpm);
  EXPECT_FALSE(cleared.bpmSteady);
  EXPECT_EQ(cleared.bpmFactor, 1);
  EXPECT_EQ(cleared.normChroma, (std::array<double, 12>{}));
  EXPECT_TRUE(cleared.scaleTones.none());
  EXPECT_EQ(cleared.statusLine, "Listening");  // status and pin are left alone
  EXPECT_EQ(cleared.statusColor, colGood);
  EXPECT_TRUE(cleared.pinned);
  ex.resetGen.store(0);

  // Through the button: the old snapshot now reads as empty.
  press(100, 15);
  EXPECT_EQ(ex.resetGen.load(), 1);
  click(v, ex, watchTop, w.uiScale, (15 << 16) | 100);
  EXPECT_EQ(ex.resetGen.load(), 2);
  EXPECT_EQ(v.statusLine, "Analyzing…");
  EXPECT_EQ(v.keyName, "—");
  EXPECT_EQ(v.tuneHz, "");
  EXPECT_EQ(v.normChroma, (std::array<double, 12>{}));
  EXPECT_EQ(v.lastTitle, "Tavrin");
  EXPECT_TRUE(v.pinned);
  // The repaint comes after the refresh.
  EXPECT_EQ(watch.statusAtRepaint, std::vector<std::string>{"Analyzing…"});

  put(s);  // the capture side publishes under the new generation
  refresh();
  EXPECT_EQ(v.keyName, "Am");
  EXPECT_EQ(v.bpmText, "120");
}

// The capture thread acts on a new generation at once, so by the time it can
// see one the view must already be clear. Under ThreadSanitizer a clearing
// after the increment also shows as a race on the view.
TEST_F(ViewReset, ViewIsClearBeforeTheGenerationMoves) {
  for (int round = 0; round < 200; ++round) {
    v.keyName = "Am";
    v.bpmText = "120";
    v.tuneHz = "441";
    v.bpmFactor = 2;
    v.normChroma.fill(1);
    v.heldKey = aMinorAltC();
    const std::int64_t from = ex.resetGen.load();
    bool clearWhenSeen = false;
    std::thread capture([&] {
      while (ex.resetGen.load() == from) {
      }
      clearWhenSeen = v.keyName == "—" && v.bpmText == "—" && v.tuneHz.empty() &&
                      v.bpmFactor == 1 && v.normChroma[0] == 0 && !v.heldKey;
    });
    resetAll(v, ex);
    capture.join();
    ASSERT_TRUE(clearWhenSeen) << round;
  }
}

// A window whose On top goes through a window manager: the mark follows the
// state the manager reports, never the request; a manager that cannot keep a
// window above is said so, the mark left off.
struct ManagedWindow final : TopWindow {
  OnTopAnswer answer = OnTopAnswer::Asked;
  std::vector<bool> asked;
  int repaints = 0;
  void setTitle(const std::string&) override {}
  void setOnTop(bool) override { ADD_FAILURE() << "asked through askOnTop only"; }
  OnTopAnswer askOnTop(bool on) override {
    asked.push_back(on);
    return answer;
  }
  void invalidate() override { ++repaints; }
};

TEST(OnTopManaged, TheMarkShowsOnlyWhatTheWindowManagerDid) {
  View v;
  Exchange ex;
  ManagedWindow win;
  const auto press = [&] { click(v, ex, win, 1.0, packPosition(20, 10)); };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool pinned;
    bool note;
  };
  const Step steps[] = {
      {"asked: no mark yet", press, false, false},
      {"the manager sets it", [&] { onTopChanged(v, win, true); }, true, false},
      {"asked to clear: the mark stays", press, true, false},
      {"the manager clears it", [&] { onTopChanged(v, win, false); }, false, false},
      {"set from the title-bar menu", [&] { onTopChanged(v, win, true); }, true, false},
      {"then a click asks to clear it", press, true, false},
      {"no manager that can",
       [&] {
         win.answer = OnTopAnswer::Cannot;
         press();
       },
       false, true},
      {"a manager appears and sets it", [&] { onTopChanged(v, win, true); }, true, false},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(v.pinned, s.pinned) << s.what;
    EXPECT_EQ(v.onTopNote, s.note ? kOnTopUnavailable : "") << s.what;
  }
  EXPECT_EQ(win.asked, (std::vector<bool>{true, false, false, false}));
  // A report of the state already shown changes nothing.
  const int before = win.repaints;
  onTopChanged(v, win, true);
  EXPECT_EQ(win.repaints, before);
}

}  // namespace
}  // namespace tavrin
