// The Linux drawing: the real Cairo and Pango code drawing the window into an
// image, at scale 1 and 1.5, read back pixel by pixel where the layout puts its
// colours; and, with the faces installed here, every text's ink inside its box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readings/texts.h"
#include "ui/damage.h"
#include "ui/layout.h"
#include "ui/primitives.h"
#include "ui/support/held_bars.h"
#include "ui/support/listening_view.h"
#include "ui/view.h"
#include "ui/x11/cairo_canvas.h"

namespace tavrin {
namespace {

// Largest channel difference between two colours.
int distance(ColorRef a, ColorRef b) {
  int d = 0;
  for (int s : {0, 8, 16}) {
    d = std::max(d,
                 std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  }
  return d;
}

// The full view of a listening window, with bars 0 and 1 full (1 outside the
// key, so dimmed) and bar 3 at the floor.
void fill(View& v, Animation& a) {
  testing::fillListeningView(v, a);
  a.shownChroma = {1.0, 1.0, 0.5, 0.0, 0.25, 0.75, 0.1, 0.9, 0.0, 1.0, 0.3, 0.6};
}

class Cairo : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    ws.uiScale = GetParam();
    d.makeFonts();
    image = makeOffscreenImage(d.S(kClientWidth), d.S(kClientHeight));
    ASSERT_TRUE(image);
    image->target(*canvas);
  }
  // The pixel at a logical point.
  ColorRef at(double x, double y) {
    return image->at(static_cast<int>(x * ws.uiScale), static_cast<int>(y * ws.uiScale));
  }
  // Pixels within `tolerance` of a colour inside a logical rectangle.
  int count(int x, int y, int w, int h, ColorRef c, int tolerance = 24) {
    int n = 0;
    for (int py = d.S(y); py < d.S(y + h); ++py) {
      for (int px = d.S(x); px < d.S(x + w); ++px) n += distance(image->at(px, py), c) <= tolerance;
    }
    return n;
  }
  void TearDown() override {
    // The picture of a failed test, for a look (in the test's working folder).
    if (HasFailure() && image) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string name = std::string("cairo-") + info->name() + ".png";
      std::replace(name.begin(), name.end(), '/', '-');
      image->savePng(name);
    }
  }

  WindowState ws;
  std::unique_ptr<CairoCanvas> canvas = makeCairoCanvas();
  Drawing d{*canvas, ws};
  std::unique_ptr<OffscreenImage> image;
  View v;
  Animation a;
};

TEST_P(Cairo, StartingView) {
  draw(d, v, a);
  EXPECT_EQ(at(5, 100), colBackground);
  EXPECT_EQ(at(355, 425), colBackground);
  EXPECT_EQ(at(180, 36.5), colBorder) << "separator";
  EXPECT_EQ(at(150, 172), colCard) << "inside the BPM card";
  EXPECT_EQ(at(310, 172), colCard) << "inside the TUNING card";
  EXPECT_EQ(at(24.5, 220), colBorder) << "the BPM card's rim";
  EXPECT_EQ(at(23, 18), colBackground) << "no On top mark";
  EXPECT_EQ(at(16.5, 18), colBorder) << "the On top box";

  // The status dot: a 7 × 7 circle 14 px left of the status text.
  const int w = d.textWidth(v.statusLine, FontRole::Body);
  ASSERT_GT(w, 40);
  EXPECT_EQ(at(330 - w + 3.5, 18.5), colMuted);
  EXPECT_EQ(at(330 - w - 2, 18.5), colBackground) << "nothing left of the dot";
  EXPECT_GT(count(344 - w, 7, w + 4, 22, colMuted), 10) << "the status text";

  // "—" in white for key and tempo, and after "A=".
  EXPECT_GT(count(22, 66, 120, 84, colText), 20) << "key dash";
  EXPECT_GT(count(40, 198, 130, 40, colText), 10) << "tempo dash";
  EXPECT_GT(count(202, 198, 130, 40, colText), 40) << "A= and its dash";
  EXPECT_EQ(count(202, 198, 130, 40, colGood), 0);

  // Bars at their 4 px floor, rows 362 to 365, all in full colour.
  for (int i = 0; i < 12; ++i) {
    const double x = 27 + 26 * i + 9.5;
    EXPECT_LE(distance(at(x, 362.3), colBarTop), 16) << "bar " << i;
    EXPECT_EQ(at(x, 366.5), colBackground) << "bars stand on y = 366";
    EXPECT_EQ(at(x, 361), colBackground);
  }
  EXPECT_EQ(count(24, 380, 312, 44, colWarn), 0) << "no detail";
}

TEST_P(Cairo, FullView) {
  fill(v, a);
  draw(d, v, a);
  EXPECT_EQ(at(23.5, 18.5), colGood) << "the On top mark";
  const int k = d.textWidth(v.keyName, FontRole::Key);
  const int c = d.textWidth(v.keyCamelot, FontRole::Code);
  EXPECT_EQ(at(k + 36 + 3, 109), colBadge) << "the badge left of its text";
  EXPECT_GT(count(k + 36, 94, c + 20, 30, colAccent, 40), 10) << "the Camelot code";
  EXPECT_GT(count(22, 66, k + 8, 84, colText), 200) << "the key name";
  EXPECT_GT(count(k + c + 66, 100, 336 - (k + c + 66), 22, colSubtle, 40), 10) << "alt key";
  EXPECT_GT(count(40, 198, 130, 40, colText), 40) << "steady tempo in white";
  const int p = d.textWidth("A=", FontRole::Number);
  EXPECT_GT(count(202 + p, 198, 130 - p, 40, colGood), 40) << "pitch in green";
  EXPECT_GT(count(202, 242, 126, 18, colSubtle, 40), 10) << "cents";
  EXPECT_GT(count(202, 260, 126, 16, colMuted, 40), 10) << "tuning note";

  // Bar 0 full: 64 px from the top colour to the bottom one; bar 1 (outside A
  // minor) full too, dimmed; bar 3 at the floor.
  EXPECT_LE(distance(at(36.5, 302.5), colBarTop), 3);
  EXPECT_LE(distance(at(36.5, 365.5), colBarBottom), 3);
  EXPECT_LE(distance(at(62.5, 302.5), mix(colBackground, colBarTop, 0.38)), 3);
  EXPECT_LE(distance(at(62.5, 365.5), mix(colBackground, colBarBottom, 0.38)), 3);
  EXPECT_EQ(at(36.5, 301), colBackground);
  EXPECT_EQ(at(26, 330), colBackground) << "left of the first bar";
  EXPECT_EQ(at(46.5, 330), colBackground) << "19 px wide";
  EXPECT_EQ(at(114.5, 355), colBackground) << "bar 3 at its floor";
}

TEST_P(Cairo, SettlingTempoIsSubtle) {
  v.bpmText = "127.7";
  draw(d, v, a);
  EXPECT_GT(count(40, 198, 130, 40, colSubtle, 30), 40);
  EXPECT_EQ(count(40, 198, 130, 40, colText, 8), 0);
}

// The detail's last line carries ink, inside the window and below the cards.
TEST_P(Cairo, NoAudioAdviceIsReadableToItsLastLine) {
  v.statusLine = "No audio";
  v.statusColor = colWarn;
  for (const char* advice : {kAdviceWindows, kAdviceLinux}) {
    v.statusDetail = std::string(
                         "Can't hear the PC's audio output (Finding the default playback "
                         "device failed (0x80070490) — retrying…). ") +
                     advice;
    draw(d, v, a);
    const DetailLayout box = layoutDetail(d, v.statusDetail);
    EXPECT_EQ(box.text, v.statusDetail);
    EXPECT_GE(box.y, 282);
    // Rows of the box with warning-coloured ink: the lowest is the last line's.
    int lowest = -1, highest = -1;
    for (int py = d.S(box.y); py < d.S(box.y + box.h); ++py) {
      for (int px = d.S(box.x); px < d.S(box.x + box.w); ++px) {
        if (distance(image->at(px, py), colWarn) <= 60) {
          lowest = py;
          if (highest < 0) highest = py;
          break;
        }
      }
    }
    ASSERT_GE(lowest, 0);
    EXPECT_LT(lowest, d.S(424)) << "inside the window";
    EXPECT_GE(highest, d.S(box.y));
    // The whole sentence needs these lines; the box shows them all.
    const int need =
        canvas->textHeight(v.statusDetail, FontRole::Small, d.S(box.x + box.w) - d.S(box.x));
    EXPECT_LE(need, d.S(box.y + box.h) - d.S(box.y));
    EXPECT_GT(lowest - highest, need / 2) << "several lines drawn";
  }
}

// Text drawn unclipped on a scratch image: its ink must stay in the box.
class InkCheck final : public Canvas {
 public:
  InkCheck(Canvas& real, int w, int h) : real_(real), image_(makeOffscreenImage(w, h)) {
    image_->target(*unclipped_);
  }
  void makeFont(FontRole role, Face f, int px, int weight) override {
    real_.makeFont(role, f, px, weight);
    unclipped_->makeFont(role, f, px, weight);
  }
  void fillRect(const Rect& r, ColorRef c) override { real_.fillRect(r, c); }
  void roundRect(const Rect& r, int k, ColorRef c) override { real_.roundRect(r, k, c); }
  void ellipse(const Rect& r, ColorRef c) override { real_.ellipse(r, c); }
  void gradientV(const Rect& r, ColorRef t, ColorRef b) override { real_.gradientV(r, t, b); }
  void text(const Rect& r, std::string_view s, FontRole font, ColorRef c, Align flags,
            int extra) override {
    real_.text(r, s, font, c, flags, extra);
    const Rect all{0, 0, image_->width(), image_->height()};
    unclipped_->fillRect(all, 0);
    unclipped_->text(r, s, font, 0xFFFFFF, flags, extra);
    for (int y = 0; y < image_->height(); ++y) {
      for (int x = 0; x < image_->width(); ++x) {
        // Faint antialiasing at the edge is no spill; real ink is.
        if (distance(image_->at(x, y), 0) <= 64) continue;
        if (x < r.l || x >= r.r || y < r.t || y >= r.b) {
          spills.push_back("'" + std::string(s) + "' at " + std::to_string(x) + "," +
                           std::to_string(y) + " outside " + std::to_string(r.l) + "," +
                           std::to_string(r.t) + "," + std::to_string(r.r) + "," +
                           std::to_string(r.b));
          return;
        }
      }
    }
    ++checked;
  }
  int textWidth(std::string_view s, FontRole f) override { return real_.textWidth(s, f); }
  int textHeight(std::string_view s, FontRole f, int w) override {
    return real_.textHeight(s, f, w);
  }

  std::vector<std::string> spills;
  int checked = 0;

 private:
  Canvas& real_;
  std::unique_ptr<CairoCanvas> unclipped_ = makeCairoCanvas(false);
  std::unique_ptr<OffscreenImage> image_;
};

TEST_P(Cairo, EveryTextsInkStaysInItsBox) {
  InkCheck ink(*canvas, d.S(kClientWidth), d.S(kClientHeight));
  Drawing checked(ink, ws);
  checked.makeFonts();
  // The widest texts each element shows: the longest statuses, the widest key
  // names and codes, five-character tempo and pitch, long cents and notes.
  struct Case {
    const char* status;
    const char* key;
    const char* code;
    const char* bpm;
    const char* hz;
  };
  const Case cases[] = {{"Waiting for audio", "F#m", "12A", "127.7", "438.5"},
                        {"Analyzing…", "Bbm", "10B", "1024", "441.7"},
                        {"Listening", "Ebm", "2A", "99.9", "444.4"},
                        {"Paused", "Abm", "1A", "88.8", "440"},
                        {"No audio", "C#", "3B", "—", "—"}};
  for (const Case& c : cases) {
    View w;
    Animation an;
    fill(w, an);
    w.statusLine = c.status;
    w.keyName = c.key;
    w.keyCamelot = c.code;
    w.altText = std::string("alt: ") + c.key + " · " + c.code;
    w.bpmText = c.bpm;
    w.tuneHz = c.hz;
    w.centsText = "−12.3 cents";
    w.tuneNote = "F#m +23¢  =  Gm -77¢ · unsure";
    if (std::string(c.status) == "No audio") {
      w.statusDetail =
          "Can't hear the PC's audio output (Connecting to the sound server failed "
          "(0x80004005) — retrying…). " +
          std::string(kAdviceLinux);
    }
    draw(checked, w, an);
  }
  EXPECT_EQ(ink.spills, std::vector<std::string>{});
  EXPECT_GT(ink.checked, 5 * 15);
}

// Device pixels of two images that differ inside r, as "x,y" (at most a few).
std::vector<std::string> differences(OffscreenImage& a, OffscreenImage& b, const Rect& r) {
  std::vector<std::string> out;
  for (int y = r.t; y < r.b; ++y) {
    for (int x = r.l; x < r.r; ++x) {
      if (a.at(x, y) != b.at(x, y) && out.size() < 5) {
        out.push_back(std::to_string(x) + "," + std::to_string(y));
      }
    }
  }
  return out;
}

// An area drawn over another picture comes out exactly as in a whole paint.
TEST_P(Cairo, AreaPaintEqualsTheWholePaintThere) {
  fill(v, a);
  v.statusLine = "No audio";
  v.statusColor = colWarn;
  v.statusDetail = std::string("Can't hear the PC's audio output (Device lost). ") + kAdviceLinux;
  draw(d, v, a);
  auto other = makeOffscreenImage(image->width(), image->height());
  ASSERT_TRUE(other);
  const Box areas[] = {kOnTopBox,
                       kStatusArea,
                       kKeyArea,
                       kBpmNumber,
                       kTuningTexts,
                       kDetailArea,
                       Box{kBarLeft + kBarStep * 2, 320, kBarStep * 3 + kBarWidth, 46},
                       Box{100, 150, 120, 120}};  // across both cards and a button
  for (const Box& b : areas) {
    SCOPED_TRACE(::testing::Message()
                 << b.left << "," << b.top << " " << b.width << "x" << b.height);
    View start;
    Animation still;
    other->target(*canvas);
    draw(d, start, still);
    const std::vector<Rect> device{deviceRect(b, ws.uiScale)};
    other->beginPaint(*canvas, device);
    draw(d, v, a, device);
    other->endPaint();
    EXPECT_EQ(differences(*image, *other, device[0]), std::vector<std::string>{});
    // Outside the area the other picture is untouched.
    const Rect all{0, 0, image->width(), image->height()};
    EXPECT_FALSE(differences(*image, *other, all).empty());
  }
}

// A run of changes, each painted only where the view reports it, leaves the
// picture a whole paint of the last view makes.
TEST_P(Cairo, PaintingOnlyWhatChangedKeepsTheWholePicture) {
  Repaint changes(v, a);
  auto paintChanges = [&] {
    std::vector<Rect> device;
    for (const Box& b : changes.take()) device.push_back(deviceRect(b, ws.uiScale));
    if (device.empty()) return;
    image->beginPaint(*canvas, device);
    draw(d, v, a, device);
    image->endPaint();
  };
  paintChanges();  // the first: everything
  const std::function<void()> steps[] = {
      [&] {
        testing::fillListeningView(v, a);
        a.shownChroma.fill(0);
      },
      [&] { v.normChroma = {1, 0.2, 0.5, 0, 0.9, 0.3, 0, 0.75, 0.1, 1, 0, 0.5}; },
      [&] {
        v.statusLine = "Paused";
        v.statusColor = colMuted;
      },
      [&] {
        v.keyName = "G";
        v.keyCamelot = "9B";
        v.altText = "alt: Em · 9A";
        v.scaleTones.reset();
        for (int t : {7, 9, 11, 0, 2, 4, 6}) v.scaleTones.set(static_cast<std::size_t>(t));
      },
      [&] {
        v.bpmText = "127.7";
        v.bpmSteady = false;
      },
      [&] {
        v.tuneHz = "436.9";
        v.centsText = "−12.3 cents";
        v.tuneNote = "12 cents flat";
      },
      [&] {
        v.statusLine = "No audio";
        v.statusColor = colWarn;
        v.statusDetail = std::string(
                             "Can't hear the PC's audio output (Connecting to the "
                             "sound server failed (0x80004005) — retrying…). ") +
                         kAdviceLinux;
      },
      [&] {
        v.pinned = false;
        v.normChroma.fill(0.3);
      },
      [&] {
        v.statusLine = "Listening";
        v.statusColor = colGood;
        v.statusDetail.clear();
      },
  };
  for (const auto& step : steps) {
    step();
    // The glide between changes, a repaint per step as the shell makes them.
    for (int i = 0; i < 8; ++i) {
      animate(a, v);
      paintChanges();
    }
  }
  auto whole = makeOffscreenImage(image->width(), image->height());
  ASSERT_TRUE(whole);
  whole->target(*canvas);
  draw(d, v, a);
  EXPECT_EQ(differences(*whole, *image, Rect{0, 0, image->width(), image->height()}),
            std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Scales, Cairo, ::testing::Values(1.0, 1.5),
                         [](const auto& info) { return info.param == 1.0 ? "x1" : "x1_5"; });

class CairoHeld : public Cairo {};

// The longest advice (a long server error and the Linux advice) over bars held
// at full height, drawn for real: no bar colour inside the box, ink in the box,
// the whole sentence in it, and every bar drawn above it.
TEST_P(CairoHeld, AdviceBoxAndBarsNeverMeet) {
  testing::holdBarsUnderTheLongestAdvice(v, a, kAdviceLinux);
  draw(d, v, a);
  const DetailLayout det = layoutDetail(d, v.statusDetail);
  EXPECT_EQ(det.text, v.statusDetail) << "every word";
  EXPECT_LT(det.y, kBarBase) << "long enough to reach into the bar area";
  const int need =
      canvas->textHeight(v.statusDetail, FontRole::Small, d.S(det.x + det.w) - d.S(det.x));
  EXPECT_LE(need, d.S(det.y + det.h) - d.S(det.y));
  testing::expectHeldBarsClearOfTheAdvice(
      d, det, [this](int x, int y, int w, int h, ColorRef k, int tolerance) {
        return count(x, y, w, h, k, tolerance);
      });
}

INSTANTIATE_TEST_SUITE_P(Scales, CairoHeld, ::testing::Values(1.0, 1.25, 1.5, 2.0),
                         [](const auto& info) {
                           return "x" + std::to_string(static_cast<int>(info.param * 100));
                         });

// Of some texts, the one widest in a font, as the canvas measures it.
std::string widest(Canvas& c, FontRole font, const std::vector<std::string>& texts) {
  std::string best;
  int most = -1;
  for (const std::string& t : texts) {
    const int w = c.textWidth(t, font);
    if (w > most) {
      most = w;
      best = t;
    }
  }
  return best;
}

class CairoWhole : public ::testing::TestWithParam<double> {};

// With the faces fontconfig gives here (wider than the Windows faces the layout
// was made for), the widest text each line of the cards and the key strip can
// show is drawn whole at every scale from 1 to 2: no "…", no ink outside its box.
TEST_P(CairoWhole, LongestTextsAreDrawnWhole) {
  WindowState ws;
  ws.uiScale = GetParam();
  int cut = 0;
  auto real = makeCairoCanvas(true, &cut);
  Drawing probe(*real, ws);
  InkCheck ink(*real, probe.S(kClientWidth), probe.S(kClientHeight));
  Drawing d(ink, ws);
  d.makeFonts();
  auto image = makeOffscreenImage(d.S(kClientWidth), d.S(kClientHeight));
  ASSERT_TRUE(image);
  image->target(*real);

  // Tuning notes: every key, every offset, sure or not.
  std::vector<std::string> notes;
  for (int tonic = 0; tonic < 12; ++tonic) {
    for (bool minor : {false, true}) {
      const KeyResult key{tonic, minor, 0, false, 0.8};
      for (int c = -50; c <= 50; ++c) {
        notes.push_back(tuningLabel(c, key));
        notes.push_back(tuningLabel(c, key) + " \u00B7 unsure");
      }
    }
  }
  // Tempi from 58 to 202 BPM, halved three times or doubled six; pitches and cents.
  std::vector<std::string> tempi, pitches, cents;
  for (double bpm = 58.1; bpm < 202; bpm += 0.7) {
    for (double f = 0.125; f <= 64; f *= 2) tempi.push_back(bpmString(bpm * f));
  }
  for (int tenths = 4000; tenths <= 4800; tenths += 7) pitches.push_back(ftoa1(tenths / 10.0));
  for (int tenths = 1; tenths <= 500; tenths += 3) {
    cents.push_back("\u2212" + ftoa1(tenths / 10.0) + " cents");
    cents.push_back("+" + ftoa1(tenths / 10.0) + " cents");
  }
  // The alternative key: the key and alternative that leave it the least room.
  std::string keyName, keyCode, alt;
  int spare = 1 << 30;
  for (int t = 0; t < 12; ++t) {
    for (bool m : {false, true}) {
      const int k = d.textWidth(keyShort(t, m), FontRole::Key);
      const int c = d.textWidth(camelot(t, m), FontRole::Code);
      const int left = k + c + 66;
      if (left >= 300) continue;  // no room: the layout leaves it out
      for (int at = 0; at < 12; ++at) {
        for (bool am : {false, true}) {
          const std::string a = "alt: " + keyShort(at, am) + " \u00B7 " + camelot(at, am);
          const int room = d.S(336) - d.S(left) - real->textWidth(a, FontRole::Body);
          if (room < spare) {
            spare = room;
            keyName = keyShort(t, m);
            keyCode = camelot(t, m);
            alt = a;
          }
        }
      }
    }
  }
  View v;
  Animation a;
  fill(v, a);
  v.keyName = keyName;
  v.keyCamelot = keyCode;
  v.altText = alt;
  v.tuneNote = widest(*real, FontRole::Small, notes);
  v.bpmText = widest(*real, FontRole::Number, tempi);
  v.tuneHz = widest(*real, FontRole::Number, pitches);
  v.centsText = widest(*real, FontRole::Body, cents);
  SCOPED_TRACE(v.tuneNote + " | " + v.altText + " | " + v.bpmText + " | " + v.centsText);
  draw(d, v, a);
  EXPECT_EQ(cut, 0) << "texts ended with an ellipsis";
  EXPECT_EQ(ink.spills, std::vector<std::string>{});
  EXPECT_GT(ink.checked, 15);
  // Drawn at all: the note's and the alternative key's ink.
  int noteInk = 0, altInk = 0;
  for (int y = d.S(260); y < d.S(276); ++y) {
    for (int x = d.S(202); x < d.S(328); ++x) noteInk += distance(image->at(x, y), colMuted) <= 40;
  }
  for (int y = d.S(100); y < d.S(122); ++y) {
    for (int x = d.S(250); x < d.S(336); ++x) altInk += distance(image->at(x, y), colSubtle) <= 40;
  }
  EXPECT_GT(noteInk, 10);
  EXPECT_GT(altInk, 10);

  // Every status, left of the status dot, stays clear of the Reset button.
  for (const char* status : {kStatusStarting, kStatusSwitching, "Waiting for audio", "Analyzing…",
                             "Listening", "Paused", "No audio"}) {
    const int w = d.textWidth(status, FontRole::Body);
    EXPECT_GE(kStatusDot.left - w, resetBox.left + resetBox.width) << status;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, CairoWhole, ::testing::Values(1.0, 1.25, 1.5, 1.75, 2.0),
                         [](const auto& info) {
                           return "x" + std::to_string(static_cast<int>(info.param * 100));
                         });

// A one-line text with an ellipsis is narrowed only when it would be cut: one
// that fits is drawn exactly as without the fitting, one a little too wide comes
// out whole inside its box, and one far too wide even at the smallest size still
// ends with "…" inside its box.
TEST(CairoNarrow, NarrowsOnlyWhatWouldBeCut) {
  struct Case {
    const char* text;
    int width;  // of the box, as a share of the text's width in percent
    bool whole;
  };
  const Case cases[] = {{"E \u221229\u00A2  =  Eb +71\u00A2", 110, true},
                        {"E \u221229\u00A2  =  Eb +71\u00A2", 92, true},
                        {"alt: F#m \u00B7 11A", 85, true},
                        {"Bbm +49\u00A2  =  Bm \u221251\u00A2 \u00B7 unsure", 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int cut = 0;
    auto canvas = makeCairoCanvas(false, &cut);  // unclipped: spilt ink would show
    canvas->makeFont(FontRole::Small, Face::Sans, 12, 400);
    const FontRole font = FontRole::Small;
    const int w = canvas->textWidth(c.text, font) * c.width / 100;
    const Rect box{4, 4, 4 + w, 24};
    auto fitted = makeOffscreenImage(w + 8, 28), plain = makeOffscreenImage(w + 8, 28);
    ASSERT_TRUE(fitted && plain);
    constexpr Align line = Align::OneLine | Align::Middle;
    fitted->target(*canvas);
    canvas->fillRect(Rect{0, 0, w + 8, 28}, 0);
    canvas->text(box, c.text, font, 0xFFFFFF, line | Align::Ellipsis, 0);
    plain->target(*canvas);
    canvas->fillRect(Rect{0, 0, w + 8, 28}, 0);
    canvas->text(box, c.text, font, 0xFFFFFF, line, 0);
    EXPECT_EQ(cut, c.whole ? 0 : 1);
    const bool same = differences(*fitted, *plain, Rect{0, 0, w + 8, 28}).empty();
    EXPECT_EQ(same, c.width >= 100) << "drawn as it is exactly when it fits";
    // Ink only inside the box: the margin around it stays dark.
    int inside = 0;
    for (int y = 0; y < 28; ++y) {
      for (int x = 0; x < w + 8; ++x) {
        const bool ink = distance(fitted->at(x, y), 0) > 64;
        if (x < box.l || x >= box.r || y < box.t || y >= box.b) {
          EXPECT_FALSE(ink) << x << "," << y;
        } else {
          inside += ink;
        }
      }
    }
    EXPECT_GT(inside, 20);
  }
}

// A canvas draws onto the image it was last pointed at, and onto nothing before
// it is pointed anywhere (measuring needs no target).
TEST(CairoTarget, DrawsOntoTheImageItIsPointedAt) {
  auto canvas = makeCairoCanvas();
  canvas->makeFont(FontRole::Body, Face::Sans, 14, 400);
  auto first = makeOffscreenImage(20, 20), second = makeOffscreenImage(20, 20);
  ASSERT_TRUE(first && second);
  const Rect all{0, 0, 20, 20};
  canvas->fillRect(all, colText);
  canvas->text(all, "x", FontRole::Body, colText, Align::Left, 0);
  EXPECT_GT(canvas->textWidth("x", FontRole::Body), 0);
  EXPECT_EQ(first->at(10, 10), 0u) << "no target yet: nothing drawn";
  EXPECT_EQ(second->at(10, 10), 0u);
  first->target(*canvas);
  canvas->fillRect(all, colGood);
  second->target(*canvas);
  canvas->fillRect(all, colWarn);
  EXPECT_EQ(first->at(10, 10), colGood);
  EXPECT_EQ(second->at(10, 10), colWarn);
  // A paint of some areas: inside them only, and all of it again after.
  first->beginPaint(*canvas, std::vector<Rect>{Rect{0, 0, 10, 20}});
  canvas->fillRect(all, colBadge);
  first->endPaint();
  EXPECT_EQ(first->at(5, 10), colBadge);
  EXPECT_EQ(first->at(15, 10), colGood) << "outside the painted area";
  EXPECT_EQ(second->at(10, 10), colWarn);
}

TEST(CairoFaces, FontconfigFindsAProportionalSansAndAMonospace) {
  const std::string sans = faceFamily(Face::Sans), mono = faceFamily(Face::Mono);
  EXPECT_FALSE(sans.empty());
  EXPECT_FALSE(mono.empty());
  EXPECT_NE(sans, mono);
  // The monospace face gives every digit the same advance, so numbers do not jump.
  auto canvas = makeCairoCanvas();
  canvas->makeFont(FontRole::Number, Face::Mono, 30, 700);
  const FontRole f = FontRole::Number;
  EXPECT_EQ(canvas->textWidth("111.1", f), canvas->textWidth("888.8", f));
  canvas->makeFont(FontRole::Body, Face::Sans, 30, 400);
  const FontRole s = FontRole::Body;
  EXPECT_LT(canvas->textWidth("iiii", s), canvas->textWidth("MMMM", s));
}

}  // namespace
}  // namespace tavrin
