// The real drawing services: the layout is drawn with GDI into an off-screen
// 32-bit bitmap (no window needed) and the pixels read back carry the palette's
// colours where the layout puts them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/damage.h"
#include "ui/layout.h"
#include "ui/primitives.h"
#include "ui/support/held_bars.h"
#include "ui/support/listening_view.h"
#include "ui/view.h"
#include "ui/win32/platform.h"
#include "ui/win32/win32.h"

// After our headers: its macros share names with our constants.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tavrin {
namespace {

constexpr int W = 360, H = 428;

// A top-down 32-bit surface selected into a memory context.
class Surface {
 public:
  explicit Surface(int width = W, int height = H) : width_(width) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bitmap_ =
        CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
    SetBkMode(dc_, TRANSPARENT);
  }
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  bool ok() const { return dc_ != nullptr && bitmap_ != nullptr && bits_ != nullptr; }
  Handle dc() const { return reinterpret_cast<Handle>(dc_); }
  // The pixel as a COLORREF.
  ColorRef at(int x, int y) const {
    GdiFlush();
    const std::uint32_t p = bits_[y * width_ + x];  // 0x00RRGGBB in memory order B, G, R
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
  }

 private:
  int width_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint32_t* bits_ = nullptr;
};

// Largest channel difference between two colours.
int distance(ColorRef a, ColorRef b) {
  int d = 0;
  for (int s : {0, 8, 16}) {
    d = std::max(d,
                 std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  }
  return d;
}

class Gdi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(surface.ok());
    c.target(surface.dc());
    d.makeFonts();
  }
  std::unique_ptr<WindowPlatform> p = makeGdiPlatform();
  WindowState ws;
  WinCanvas c{*p};
  Drawing d{c, ws};
  Surface surface;
  View v;
  Animation a;
};

TEST_F(Gdi, StartingViewHasThePaletteWhereTheLayoutPutsIt) {
  draw(d, v, a);

  EXPECT_EQ(surface.at(5, 100), colBackground);
  EXPECT_EQ(surface.at(355, 420), colBackground);
  EXPECT_EQ(surface.at(180, 36), colBorder) << "separator";
  EXPECT_EQ(surface.at(150, 172), colCard) << "inside the BPM card";
  EXPECT_EQ(surface.at(310, 172), colCard) << "inside the TUNING card";
  EXPECT_EQ(surface.at(24, 200), colBorder) << "the BPM card's rim";

  // The status dot: a 7 × 7 circle left of the status text.
  const int w = d.textWidth(v.statusLine, FontRole::Body);
  ASSERT_GT(w, 20);
  EXPECT_EQ(surface.at(330 - w + 3, 18), colMuted);
  EXPECT_EQ(surface.at(330 - w - 2, 18), colBackground) << "nothing left of the dot";

  // Bars at their 4-pixel floor: rows 362 to 365, from the top colour downward.
  for (int i = 0; i < 12; ++i) {
    const int x = 27 + 26 * i + 9;
    EXPECT_LE(distance(surface.at(x, 362), colBarTop), 16) << "bar " << i;
    EXPECT_EQ(surface.at(x, 366), colBackground) << "bars stand on y = 366";
    EXPECT_EQ(surface.at(x, 361), colBackground);
  }
}

TEST_F(Gdi, FullBarRunsFromTopToBottomColour) {
  a.shownChroma[0] = 1.0;  // 64 px: rows 302 to 365
  a.shownChroma[1] = 1.0;
  v.scaleTones.set(0);  // bar 1 is outside the scale: dimmed
  draw(d, v, a);

  EXPECT_LE(distance(surface.at(36, 302), colBarTop), 3);
  EXPECT_LE(distance(surface.at(36, 365), colBarBottom), 3);
  EXPECT_LE(distance(surface.at(62, 302), mix(colBackground, colBarTop, 0.38)), 3);
  EXPECT_LE(distance(surface.at(62, 365), mix(colBackground, colBarBottom, 0.38)), 3);
  EXPECT_EQ(surface.at(36, 301), colBackground);
  EXPECT_EQ(surface.at(26, 330), colBackground) << "left of the first bar";
  EXPECT_NE(surface.at(27, 330), colBackground);
  EXPECT_EQ(surface.at(46, 330), colBackground) << "19 px wide";
}

TEST_F(Gdi, RoundedShapesFillTheirWholeExtent) {
  // With the null pen the shape gets one more device pixel right and bottom, so
  // a shape covers the same pixels as a fill of the same rectangle.
  d.fill(0, 0, W, H, colBackground);
  d.shape(100, 100, 40, 20, 0, colGood, false);
  EXPECT_EQ(surface.at(100, 100), colGood);
  EXPECT_EQ(surface.at(139, 119), colGood);
  EXPECT_EQ(surface.at(140, 110), colBackground);
  EXPECT_EQ(surface.at(120, 120), colBackground);
}

TEST_F(Gdi, NoAudioAdviceIsReadableToItsLastLine) {
  // The longest failure the capture side reports: the whole sentence shows,
  // the detail growing over the flat bars, its last line inside the window.
  v.statusLine = "No audio";
  v.statusColor = colWarn;
  v.statusDetail =
      "Can't hear the PC's audio output (Finding the default playback device failed "
      "(0x80070490) \u2014 retrying\u2026). " +
      std::string(kAdviceWindows);
  draw(d, v, a);

  const DetailLayout box = layoutDetail(d, v.statusDetail);
  EXPECT_EQ(box.text, v.statusDetail) << "the whole sentence";
  EXPECT_GE(box.y, 282) << "below the cards";
  EXPECT_EQ(box.y + box.h, 424);
  // Lines of warning-coloured ink: runs of rows with it; a single empty row
  // sits inside a line (above a descender), two or more part lines.
  int lines = 0, lastRow = -1;
  for (int y = box.y; y < H; ++y) {
    bool ink = false;
    for (int x = box.x; x < box.x + box.w && !ink; ++x) {
      ink = distance(surface.at(x, y), colWarn) <= 60;
    }
    if (!ink) continue;
    if (lastRow < 0 || y - lastRow > 2) ++lines;
    lastRow = y;
  }
  EXPECT_GE(lines, 4) << "more than the old box held";
  ASSERT_GE(lastRow, 0);
  EXPECT_LT(lastRow, 424) << "the last line inside the detail's box";
  const int need = c.textHeight(v.statusDetail, FontRole::Small, box.w);
  EXPECT_LE(need, box.h) << "the box holds every wrapped line";
}

// An area drawn over another picture, clipped as the paint clips it, comes out
// exactly as in a whole paint: what the window shows after a paint of the areas
// a change touched.
TEST_F(Gdi, AreaPaintEqualsTheWholePaintThere) {
  v.pinned = true;
  v.statusLine = "No audio";
  v.statusColor = colWarn;
  v.statusDetail = "Can't hear the PC's audio output (Device lost). " + std::string(kAdviceWindows);
  v.keyName = "Am";
  v.keyCamelot = "8A";
  v.altText = "alt: C · 8B";
  v.bpmText = "128";
  v.tuneHz = "441";
  v.centsText = "+4.0 cents";
  v.tuneNote = "in tune with A=440";
  for (int t : {9, 11, 0, 2, 4, 5, 7}) v.scaleTones.set(static_cast<std::size_t>(t));
  a.shownChroma = {1.0, 0.5, 0.999, 0.05, 0.0, 0.25, 0.75, 0.1, 0.0625, 0.9, 0.3, 0.6};
  draw(d, v, a);
  Surface other;
  ASSERT_TRUE(other.ok());
  const Box areas[] = {kOnTopBox,
                       kStatusArea,
                       kKeyArea,
                       kBpmNumber,
                       kTuningTexts,
                       kDetailArea,
                       Box{100, 150, 120, 120}};
  for (const Box& b : areas) {
    SCOPED_TRACE(::testing::Message()
                 << b.left << "," << b.top << " " << b.width << "x" << b.height);
    const View start;
    const Animation still;
    c.target(other.dc());
    draw(d, start, still);
    const Rect r = deviceRect(b, 1.0);
    p->intersectClipRect(other.dc(), r.l, r.t, r.r, r.b);
    draw(d, v, a, std::vector<Rect>{r});
    p->selectClipRgn(other.dc(), 0);
    int differ = 0, outside = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const bool in = x >= r.l && x < r.r && y >= r.t && y < r.b;
        const bool same = surface.at(x, y) == other.at(x, y);
        differ += in && !same;
        outside += !in && !same;
      }
    }
    EXPECT_EQ(differ, 0) << "inside the area";
    EXPECT_GT(outside, 0) << "outside it the other picture stays";
  }
}

class GdiHeld : public ::testing::TestWithParam<double> {};

// The longest advice (a long server error and each platform's advice) over bars
// held at full height, drawn with GDI at each scale: no bar colour inside the
// box, the whole sentence in it, and every bar drawn above it, dimmed.
TEST_P(GdiHeld, AdviceBoxAndBarsNeverMeet) {
  WindowState ws;
  ws.uiScale = GetParam();
  std::unique_ptr<WindowPlatform> p = makeGdiPlatform();
  WinCanvas c{*p};
  Drawing d{c, ws};
  d.makeFonts();
  Surface surface(d.S(W), d.S(H));
  ASSERT_TRUE(surface.ok());
  c.target(surface.dc());
  // Pixels within `tolerance` of a colour inside a logical rectangle.
  auto count = [&](int x, int y, int w, int h, ColorRef k, int tolerance) {
    int n = 0;
    for (int py = d.S(y); py < d.S(y + h); ++py) {
      for (int px = d.S(x); px < d.S(x + w); ++px)
        n += distance(surface.at(px, py), k) <= tolerance;
    }
    return n;
  };
  for (const char* advice : {kAdviceWindows, kAdviceLinux}) {
    SCOPED_TRACE(advice);
    View v;
    Animation a;
    testing::holdBarsUnderTheLongestAdvice(v, a, advice);
    draw(d, v, a);
    const DetailLayout det = layoutDetail(d, v.statusDetail);
    EXPECT_EQ(det.text, v.statusDetail) << "every word";
    EXPECT_LT(det.y, kDetailTop) << "long enough to grow into the bar area";
    if (advice == kAdviceLinux) EXPECT_LT(det.y, kBarBase) << "up past the bars' base";
    const int need = c.textHeight(v.statusDetail, FontRole::Small, d.S(det.x + det.w) - d.S(det.x));
    EXPECT_LE(need, d.S(det.y + det.h) - d.S(det.y));
    testing::expectHeldBarsClearOfTheAdvice(d, det, count);
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, GdiHeld, ::testing::Values(1.0, 1.25, 1.5, 2.0),
                         [](const auto& info) {
                           return "x" + std::to_string(static_cast<int>(info.param * 100));
                         });

}  // namespace
}  // namespace tavrin
