// What a change repaints: the areas the view reports for each kind of change,
// and a paint limited to an area drawing there exactly what a whole paint draws,
// against the recording fake.
#include "ui/damage.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/fake_window.h"
#include "ui/support/listening_view.h"
#include "ui/win32/win32.h"

namespace tavrin {
namespace {

using testing::FakeWindow;

std::string str(const Box& b) {
  return std::to_string(b.left) + "," + std::to_string(b.top) + " " + std::to_string(b.width) +
         "x" + std::to_string(b.height);
}
std::vector<std::string> strs(const std::vector<Box>& boxes) {
  std::vector<std::string> out;
  for (const Box& b : boxes) out.push_back(str(b));
  return out;
}

// A title nobody reads; the view's own calls are proven by the view tests.
struct NoWindow final : TopWindow {
  void setTitle(const std::string&) override {}
  void setOnTop(bool) override {}
  void invalidate() override {}
};

// Listening to A minor at 120 BPM, in tune, the bars at rest on their targets.
struct World {
  View v;
  Animation a;
  Exchange ex;
  NoWindow win;
  Snapshot s;
  World() {
    setStatus(ex, "Capturing", true);
    s.key = KeyResult{9, true, 0, false, 0.8};
    s.bpm = BPMResult{120, true, 0.9};
    s.chroma = {1, 0, 0.5, 0, 0.25, 0, 0, 0.75, 0, 1, 0, 0.5};
    s.hasTune = true;
    s.tCents = 0;
    s.tConf = 0.8;
    publish();
    tick(v, ex, win);
    a.shownChroma = v.normChroma;
  }
  void publish() {
    s.gen = ex.resetGen.load();
    std::lock_guard lock(ex.snapMu);
    ex.latestSnap = s;
  }
  void refresh() {
    publish();
    tick(v, ex, win);
  }
};

struct ChangeCase {
  const char* name;
  std::function<void(World&)> change;
  std::vector<Box> want;
};

class Changes : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(Changes, RepaintOnlyTheAreasThatShowIt) {
  World w;
  Repaint r(w.v, w.a);
  EXPECT_EQ(strs(r.take()), strs({kWholeClient})) << "the first paint draws everything";
  GetParam().change(w);
  EXPECT_EQ(strs(r.take()), strs(GetParam().want));
  EXPECT_EQ(strs(r.take()), std::vector<std::string>{}) << "asked once, then nothing is due";
}

// Bars i to j (columns), from a top `height` px above the line they stand on.
Box bars(int i, int j, int height) {
  return Box{kBarLeft + kBarStep * i, kBarBase - height, kBarStep * (j - i) + kBarWidth, height};
}

const ChangeCase kChanges[] = {
    {"NothingChanged", [](World& w) { w.refresh(); }, {}},
    {"OnlyASummaryChanged",  // the key goes stale: "updating…" is not drawn
     [](World& w) {
       w.s.key.reset();
       w.refresh();
     },
     {}},
    {"BarsEasing",  // bars 2 and 7 move toward new targets; the ones between stay
     [](World& w) {
       w.s.chroma[2] = 1;     // 32 px to 64
       w.s.chroma[7] = 0.25;  // 48 px to 16
       w.refresh();
       animate(w.a, w.v);  // 32 + 6.4 → 38; 48 − 6.4 → 41
     },
     {bars(2, 7, 48)}},
    {"BarEasingBelowAPixel",  // 0.5 + 0.2 × 0.01: still 32 px
     [](World& w) {
       w.s.chroma[2] = 0.51;
       w.refresh();
       animate(w.a, w.v);
     },
     {}},
    {"KeyChange",  // A minor to G major: the names, and bars 5 (F) and 6 (F#) change shade
     [](World& w) {
       w.s.key = KeyResult{7, false, 4, true, 0.8};
       w.refresh();
     },
     {kKeyArea, bars(5, 6, 4)}},
    {"TempoChange",
     [](World& w) {
       w.s.bpm = BPMResult{121, true, 0.9};
       w.refresh();
     },
     {kBpmNumber}},
    {"TempoSettlingChangesItsShade",
     [](World& w) {
       w.s.bpm = BPMResult{120, false, 0.9};
       w.refresh();
     },
     {kBpmNumber}},
    {"TuningChange",
     [](World& w) {
       w.s.tCents = -12.34;
       w.refresh();
     },
     {kTuningTexts}},
    {"StatusChange",  // paused: the bars keep their targets
     [](World& w) {
       w.s.silent = 5;
       w.refresh();
     },
     {kStatusArea}},
    {"NoAudio",
     [](World& w) {
       setStatus(w.ex, "Device lost", false);
       w.refresh();
     },
     {kStatusArea, kDetailArea}},
    {"OnTopToggled",
     [](World& w) { click(w.v, w.ex, w.win, 1.0, packPosition(20, 10)); },
     {kOnTopBox}},
    {"HalfTempo",
     [](World& w) { click(w.v, w.ex, w.win, 1.0, packPosition(50, 250)); },
     {kBpmNumber}},
    {"PressBesideTheControls",
     [](World& w) { click(w.v, w.ex, w.win, 1.0, packPosition(200, 200)); },
     {}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Changes, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// Waking only for the steps whose repaint shows something, and for every
// sixth (the refresh), as the Linux window does, shows the same pictures at the
// same steps as a repaint at every step the glide reports.
TEST(GlideAhead, SleepsOnlyThroughStepsThatShowNothing) {
  struct Case {
    const char* name;
    std::array<double, 12> from, to;
  };
  const Case cases[] = {
      {"one bar up", {}, {0, 0, 0, 0, 1}},
      {"one bar down", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1}},
      {"small moves", {0.5, 0.5, 0.5}, {0.52, 0.49, 0.505}},
      {"many bars",
       {0.1, 0.9, 0.3, 0.7, 0.5, 0.2, 0.8, 0.4, 0.6, 0, 1, 0.25},
       {0.9, 0.1, 0.7, 0.3, 0.55, 0.8, 0.2, 0.6, 0.4, 1, 0, 0.75}},
      {"at rest", {0.3, 0.6}, {0.3, 0.6}},
  };
  constexpr int kSteps = 72;
  // Without a detail; and with one, where the bars may stand shortened for it.
  for (const char* detail : {"", "Can't hear the PC's audio output (Device lost)."})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " / " + detail);
      View v;
      v.statusDetail = detail;
      v.normChroma = c.to;
      Animation every;
      every.shownChroma = c.from;
      std::vector<std::string> want;
      Picture screen = pictureOf(v, every);
      for (int step = 1; step <= kSteps; ++step) {
        if (!animate(every, v)) continue;
        const Picture now = pictureOf(v, every);
        if (now == screen) continue;
        screen = now;
        want.push_back(std::to_string(step) + ": " + std::to_string(now.barHeights[4]));
      }

      Animation jumping;
      jumping.shownChroma = c.from;
      std::vector<std::string> got;
      screen = pictureOf(v, jumping);
      int wakes = 0;
      for (int step = 0; step < kSteps;) {
        const std::int64_t n = glideStepsToVisible(jumping, v, screen, 6 - step % 6);
        for (std::int64_t i = 1; i < n; ++i) animate(jumping, v);
        step += static_cast<int>(n);
        ++wakes;
        if (!animate(jumping, v)) continue;
        const Picture now = pictureOf(v, jumping);
        if (now == screen) continue;
        screen = now;
        got.push_back(std::to_string(step) + ": " + std::to_string(now.barHeights[4]));
      }
      EXPECT_EQ(got, want);
      EXPECT_EQ(jumping.shownChroma, every.shownChroma) << "the same glide, step for step";
      EXPECT_LE(wakes, static_cast<int>(want.size()) + kSteps / 6);
    }
}

// While capture is down the bars may stand shortened above the detail, higher
// than their heights tell: a move repaints their whole columns, even one too
// small to change a full-height bar, and the bar area lies inside the detail's.
TEST(Damage, HeldBarsRepaintTheirWholeColumns) {
  World w;
  setStatus(w.ex, "Device lost", false);
  w.refresh();
  Repaint r(w.v, w.a);
  r.take();
  w.a.shownChroma[3] = 0.001;  // 4 px before and after at full height
  w.a.shownChroma[5] = 0.5;
  EXPECT_EQ(strs(r.take()), strs({bars(3, 5, kBarMax)}));
  EXPECT_EQ(strs(r.take()), std::vector<std::string>{});
  EXPECT_GE(kBars.left, kDetailArea.left);
  EXPECT_GE(kBars.top, kDetailArea.top);
  EXPECT_LE(kBars.left + kBars.width, kDetailArea.left + kDetailArea.width);
  EXPECT_LE(kBars.top + kBars.height, kDetailArea.top + kDetailArea.height);
}

TEST(Damage, EveryAreaHoldsTheElementsItStandsFor) {
  // The areas lie inside the window and do not reach the controls left of them.
  for (const Box& b : {kOnTopBox, kStatusArea, kKeyArea, kBpmNumber, kTuningTexts, kDetailArea}) {
    EXPECT_GE(b.left, 0) << str(b);
    EXPECT_LE(b.left + b.width, kClientWidth) << str(b);
    EXPECT_LE(b.top + b.height, kClientHeight) << str(b);
  }
  EXPECT_GT(kStatusArea.left, resetBox.left + resetBox.width);
  // Tallest bar: the column reaches the top of the bars' area.
  EXPECT_EQ(str(bars(0, 11, kBarMax)), str(kBars));
}

// The rectangle of a drawn line of the fake, and its kind: GDI's shapes are
// given one pixel wider and taller than the area they fill.
Rect lineRect(const std::string& line) {
  static const std::regex numbers(R"((-?\d+),(-?\d+),(-?\d+),(-?\d+))");
  const std::size_t quote = line.rfind("' ");
  const std::string tail = line.rfind("text '", 0) == 0 ? line.substr(quote) : line;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(tail, m, numbers)) << line;
  Rect r{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
  if (line.rfind("round ", 0) == 0 || line.rfind("ellipse ", 0) == 0) {
    --r.r;
    --r.b;
  }
  return r;
}

bool overlap(const Rect& a, const Rect& b) {
  return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;
}

std::string box4(const Rect& r) {
  return std::to_string(r.l) + "," + std::to_string(r.t) + "," + std::to_string(r.r) + "," +
         std::to_string(r.b);
}

class AreaPaint : public ::testing::TestWithParam<double> {};

// Each area, invalidated alone, is drawn with the whole paint's elements that
// meet it, in the same order, clipped to it, and copied alone.
TEST_P(AreaPaint, DrawsWhatTheWholePaintDrawsThere) {
  const double scale = GetParam();
  FakeWindow fake;
  WindowState ws;
  ws.uiScale = scale;
  ws.mainWindow = FakeWindow::kWindow;
  WinCanvas c(fake);
  Drawing d(c, ws);
  d.makeFonts();
  View v;
  Animation a;
  testing::fillListeningView(v, a);
  v.statusLine = "No audio";
  v.statusDetail = "Can't hear the PC's audio output (x).";

  paint(c, d, FakeWindow::kWindow, v, a);  // the first paint: everything
  // Each line ends with the clip: all of the window, at the first paint.
  const std::string all = " in " + box4(Rect{0, 0, d.S(kClientWidth), d.S(kClientHeight)});
  std::vector<std::string> whole;
  for (const auto& line : fake.draws) {
    ASSERT_GT(line.size(), all.size());
    EXPECT_EQ(line.substr(line.size() - all.size()), all) << line;
    whole.push_back(line.substr(0, line.size() - all.size()));
  }
  ASSERT_GT(whole.size(), 40u);

  const Box areas[] = {kOnTopBox,    kStatusArea, kKeyArea,       kBpmNumber,
                       kTuningTexts, kDetailArea, bars(3, 5, 40), Box{0, 0, 30, 30}};
  for (const Box& b : areas) {
    SCOPED_TRACE(str(b));
    const Rect r = deviceRect(b, scale);
    fake.clear();
    fake.invalidateRect(FakeWindow::kWindow, &r, 0);
    paint(c, d, FakeWindow::kWindow, v, a);
    std::vector<std::string> want;
    for (const auto& line : whole) {
      if (overlap(lineRect(line), r)) want.push_back(line + " in " + box4(r));
    }
    EXPECT_FALSE(want.empty());
    EXPECT_LT(want.size(), whole.size());
    EXPECT_EQ(fake.draws, want);
    const auto& blt = fake.first("BitBlt");
    EXPECT_EQ(std::vector<std::int64_t>(blt.args.begin() + 1, blt.args.begin() + 5),
              (std::vector<std::int64_t>{r.l, r.t, r.r - r.l, r.b - r.t}));
    EXPECT_EQ(fake.count("BitBlt"), 1u);
    EXPECT_FALSE(fake.state(c.backDC).clip.has_value()) << "the clip is lifted after the paint";
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, AreaPaint, ::testing::Values(1.0, 1.25, 1.5));

}  // namespace
}  // namespace tavrin
