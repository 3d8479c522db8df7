// The drawing primitives against the recording canvas: device rectangles at the
// scales of common screens, corner sizes, what each primitive selects and puts
// back, and that platform objects are made only once.
#include "ui/primitives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_window.h"
#include "ui/win32/win32.h"

namespace tavrin {
namespace {

using testing::FakeWindow;
using Lines = std::vector<std::string>;

// Stands for the device context the canvas draws on. The tests read the pen, brush, font and
// spacing that the fake keeps for this handle.
constexpr Handle kDC = 0x9000;

struct Rig {
  // The members are built before this body runs, so the drawing has to look the scale up in ws
  // when it works and not keep the one it started with. The scale must be set before makeFonts,
  // which fixes the font heights. The closing clear leaves each test an empty record.
  explicit Rig(double scale) {
    c.target(kDC);
    ws.uiScale = scale;
    d.makeFonts();
    fake.clear();
  }
  FakeWindow fake;
  WindowState ws;
  WinCanvas c{fake};
  Drawing d{c, ws};
};

// Each list holds the lines the fake records for the call named beside it, in device pixels at
// this scale.
struct ScaleCase {
  double scale;
  Lines fill;      // fill(0, 36, 360, 1) and fill(10, 10, 3, 3)
  Lines rounded;   // shape(24, 164, 150, 118, 14, rounded)
  Lines ellipse;   // shape(270, 15, 7, 7, ellipse)
  Lines gradient;  // gradientV(27, 302, 19, 64)
  Lines label;     // label(24, 54, "KEY")
};

class PrimitiveScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(PrimitiveScale, DeviceRectanglesAndCorners) {
  const ScaleCase& c = GetParam();
  Rig cv(c.scale);
  // Clears the draw lines, runs one step and returns a copy of what it drew, so the next step can
  // clear the list without touching the result.
  auto run = [&](auto step) {
    cv.fake.draws.clear();
    step();
    return cv.fake.draws;
  };
  EXPECT_EQ(run([&] {
              cv.d.fill(0, 36, 360, 1, colBorder);
              cv.d.fill(10, 10, 3, 3, colBorder);
            }),
            c.fill);
  EXPECT_EQ(run([&] { cv.d.shape(24, 164, 150, 118, 14, colCard, false); }), c.rounded);
  // The corner size is 0 because an ellipse has none. At 1.25 its bottom edge is 22 × 1.25 = 27.5,
  // so 28, and 29 with the extra pixel.
  EXPECT_EQ(run([&] { cv.d.shape(270, 15, 7, 7, 0, colGood, true); }), c.ellipse);
  EXPECT_EQ(run([&] { cv.d.gradientV(27, 302, 19, 64, colBarTop, colBarBottom); }), c.gradient);
  EXPECT_EQ(run([&] { cv.d.label(24, 54, "KEY"); }), c.label);
  // The spacing is a setting of the device context. Left on, it would widen the texts drawn
  // afterwards.
  EXPECT_EQ(cv.fake.state(kDC).charExtra, 0) << "label leaves the spacing at 0";
}

// Each edge is scaled on its own (halves away from zero); shapes get one more
// device pixel right and bottom; corners scale like lengths.
INSTANTIATE_TEST_SUITE_P(
    Scales, PrimitiveScale,
    ::testing::Values(
        ScaleCase{1.0,
                  {"fill 0,36,360,37 #2C2D34", "fill 10,10,13,13 #2C2D34"},
                  {"round 24,164,175,283 c14 #18191E"},
                  {"ellipse 270,15,278,23 #5EDCBF"},
                  {"gradient 27,302,46,366 #8F82FA>#574DAD"},
                  {"text 'KEY' 24,54,224,70 0x20 Segoe UI 12/600 #9496A0 x2"}},
        ScaleCase{1.25,
                  // 10 × 1.25 = 12.5 → 13 but 13 × 1.25 = 16.25 → 16: a 3 px square is 3 px.
                  {"fill 0,45,450,46 #2C2D34", "fill 13,13,16,16 #2C2D34"},
                  {"round 30,205,219,354 c18 #18191E"},  // 17.5 → 18
                  {"ellipse 338,19,347,29 #5EDCBF"},     // 337.5 → 338, 18.75 → 19
                  {"gradient 34,378,58,458 #8F82FA>#574DAD"},
                  {"text 'KEY' 30,68,280,88 0x20 Segoe UI 15/600 #9496A0 x3"}},  // 2.5 → 3
        ScaleCase{1.5,
                  {"fill 0,54,540,56 #2C2D34", "fill 15,15,20,20 #2C2D34"},  // 55.5 → 56
                  {"round 36,246,262,424 c21 #18191E"},
                  {"ellipse 405,23,417,34 #5EDCBF"},           // 22.5 → 23, 415.5 → 416
                  {"gradient 41,453,69,549 #8F82FA>#574DAD"},  // 40.5 → 41, 68.5 → 69
                  {"text 'KEY' 36,81,336,105 0x20 Segoe UI 18/600 #9496A0 x3"}}),
    [](const auto& info) {
      // Test names may not contain a dot, so the scale is written in hundredths: 1.25 becomes
      // x125.
      return std::string("x").append(std::to_string(static_cast<int>(info.param.scale * 100)));
    });

TEST(Primitives, OutlinedIsTwoShapesOnePixelApart) {
  Rig cv(1.0);
  // The inner shape is moved in by one logical pixel on each side, 148 by 116 at 25,165, and its
  // corner is one smaller, 13 instead of 14.
  cv.d.outlined(24, 164, 150, 118, 14, colBorder, colCard);
  EXPECT_EQ(cv.fake.draws,
            (Lines{"round 24,164,175,283 c14 #2C2D34", "round 25,165,174,282 c13 #18191E"}));
}

TEST(Primitives, EmptyShapeDrawsAndSelectsNothing) {
  Rig cv(1.5);
  // Zero width, zero height and negative width. Without an early return the extra pixel on the
  // right and bottom would turn an empty shape into a visible line.
  cv.d.shape(10, 10, 0, 8, 2, colGood, false);
  cv.d.shape(10, 10, 8, 0, 2, colGood, true);
  cv.d.shape(10, 10, -3, 8, 2, colGood, false);
  // Checks the calls and not only the draw lines, so not even a brush may be made or selected.
  EXPECT_TRUE(cv.fake.calls.empty());
}

TEST(Primitives, ShapePutsBackPenThenBrush) {
  Rig cv(1.0);
  // Made and selected before the record is cleared, so that the only brush creation seen below is
  // the one for the shape's own colour.
  const Handle oldBrush = cv.c.brush(colText);
  cv.fake.selectObject(kDC, oldBrush);
  cv.fake.clear();

  cv.d.shape(0, 0, 10, 10, 3, colGood, false);

  const auto& st = cv.fake.state(kDC);
  // Both objects are back: the brush this test selected and the pen the context started with.
  EXPECT_EQ(st.brush, oldBrush);
  EXPECT_EQ(st.pen, FakeWindow::kBlackPen);
  // Brush then null pen in; pen then brush out, around the one RoundRect.
  std::vector<std::string> names;
  for (const auto& c : cv.fake.calls) names.push_back(c.name);
  // An ASSERT, as the checks below index calls 5 and 6.
  ASSERT_EQ(names, (std::vector<std::string>{"CreateSolidBrush", "SelectObject", "GetStockObject",
                                             "SelectObject", "RoundRect", "SelectObject",
                                             "SelectObject"}));
  EXPECT_EQ(cv.fake.calls[5].args[1], static_cast<std::int64_t>(FakeWindow::kBlackPen))
      << "old pen first";
  EXPECT_EQ(cv.fake.calls[6].args[1], static_cast<std::int64_t>(oldBrush));
}

TEST(Primitives, BrushIsMadeOncePerColour) {
  Rig cv(1.0);
  const Handle a = cv.c.brush(colCard);
  const Handle b = cv.c.brush(colCard);
  const Handle c = cv.c.brush(colBorder);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(cv.fake.count("CreateSolidBrush"), 2u);
  // Fills and shapes take their brushes from the same cache, so drawing in the two known colours
  // makes no new one.
  cv.d.fill(0, 0, 1, 1, colCard);
  cv.d.shape(0, 0, 5, 5, 2, colBorder, true);
  EXPECT_EQ(cv.fake.count("CreateSolidBrush"), 2u);
}

TEST(Primitives, FontsAreMadeAsTheWindowAsksForThem) {
  struct Case {
    double scale;
    std::vector<std::string> fonts;  // face -height/weight
  };
  // Each list is in the order in which makeFonts creates the fonts, and roles[] further down uses
  // the same order. At 1.5 the 13 pixel faces come to 19.5 and are made as 20.
  const Case cases[] = {
      {1.0,
       {"Segoe UI 13/400", "Segoe UI 12/400", "Segoe UI 12/600", "Segoe UI 64/700",
        "Segoe UI 13/600", "Consolas 30/700", "Consolas 16/600"}},
      // 16.25 → 16, 15, 80, 37.5 → 38 (halves away from zero), 20
      {1.25,
       {"Segoe UI 16/400", "Segoe UI 15/400", "Segoe UI 15/600", "Segoe UI 80/700",
        "Segoe UI 16/600", "Consolas 38/700", "Consolas 20/600"}},
      {1.5,
       {"Segoe UI 20/400", "Segoe UI 18/400", "Segoe UI 18/600", "Segoe UI 96/700",
        "Segoe UI 20/600", "Consolas 45/700", "Consolas 24/600"}},
  };
  for (const auto& c : cases) {
    FakeWindow fake;
    WindowState ws;
    ws.uiScale = c.scale;
    WinCanvas cv(fake);
    cv.target(kDC);
    Drawing d(cv, ws);
    d.makeFonts();
    std::vector<std::string> got;
    for (const auto& call : fake.calls) {
      ASSERT_EQ(call.name, "CreateFontW");
      // height, width, escapement, orientation, weight, italic, underline, strike-out,
      // charset, out precision, clip precision, quality, pitch and family
      const std::vector<std::int64_t> rest(call.args.begin() + 5, call.args.end());
      EXPECT_EQ(rest, (std::vector<std::int64_t>{0, 0, 0, 1, 0, 0, 5, 0}));
      // The three values joined with OR are 0 only if each of them is 0.
      EXPECT_EQ(call.args[1] | call.args[2] | call.args[3], 0);
      EXPECT_LT(call.args[0], 0) << "character height, not cell height";
      // The height is passed as a negative number, so it is negated to read like the wanted names.
      got.push_back(testing::utf8(call.text) + " " + std::to_string(-call.args[0]) + "/" +
                    std::to_string(call.args[4]));
    }
    EXPECT_EQ(got, c.fonts) << "scale " << c.scale;
    // Every font is its own handle, kept by the canvas for its role, and a
    // text in a role is drawn in that role's font.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kFontRoles));
    // Must stay in step with the font lists, as entry i of both is taken to be the same font.
    const FontRole roles[] = {FontRole::Body,   FontRole::Small,  FontRole::Caption, FontRole::Key,
                              FontRole::Button, FontRole::Number, FontRole::Code};
    for (int i = 0; i < kFontRoles; ++i) {
      EXPECT_NE(cv.font(roles[i]), Handle{0});
      for (int j = 0; j < i; ++j) EXPECT_NE(cv.font(roles[i]), cv.font(roles[j]));
      fake.draws.clear();
      d.text(0, 0, 50, 20, "x", roles[i], colText, Align::Left);
      ASSERT_EQ(fake.draws.size(), 1u);
      // The blanks on both sides make the match cover the whole font name, size and weight, not a
      // part of a longer one.
      EXPECT_NE(fake.draws[0].find(" " + c.fonts[i] + " "), std::string::npos)
          << fake.draws[0] << " for role " << i;
    }
  }
}

TEST(Primitives, TextWidthIsRoundedUpToLogicalPixels) {
  struct Case {
    double scale;
    int deviceWidth;
    int logical;
  };
  // The device width is divided by the scale and rounded up: 57 / 1.25 = 45.6 gives 46. Rounded
  // down, a box of that logical width could be narrower than its text. An exact quotient must not
  // gain a pixel.
  const Case cases[] = {
      {1.0, 45, 45},
      {1.25, 57, 46},  // 45.6
      {1.25, 55, 44},  // exactly 44: not raised
      {1.5, 68, 46},   // 45.33…
  };
  for (const auto& c : cases) {
    Rig cv(c.scale);
    cv.fake.widths[u"Am"] = c.deviceWidth;
    EXPECT_EQ(cv.d.textWidth("Am", FontRole::Key), c.logical) << c.scale;
    // The context starts with another font, so this fails if the width is taken without selecting
    // the asked one.
    EXPECT_EQ(cv.fake.state(kDC).font, cv.c.font(FontRole::Key)) << "measured in the given font";
  }
}

TEST(Primitives, TextWidthMeasuresUtf16UnitsAndSkipsEmptyText) {
  Rig cv(1.0);
  EXPECT_EQ(cv.d.textWidth("", FontRole::Body), 0);
  EXPECT_TRUE(cv.fake.calls.empty()) << "the empty text touches nothing";

  cv.d.textWidth("Starting…", FontRole::Body);  // 9 UTF-16 units, 11 bytes
  ASSERT_EQ(cv.fake.count("GetTextExtentPoint32W"), 1u);
  const auto& call = cv.fake.first("GetTextExtentPoint32W");
  // The count is in UTF-16 units. With the 11 bytes of the UTF-8 text instead, the call would read
  // two units past the last letter.
  EXPECT_EQ(call.args[1], 9);
  EXPECT_EQ(call.text, u"Starting…");
}

TEST(Primitives, TextAndButton) {
  Rig cv(1.0);
  // The minus sign and the fraction are not ASCII, so they also show that UTF-8 text arrives
  // whole.
  cv.d.text(202, 242, 126, 18, "−12.3 cents", FontRole::Body, colSubtle,
            Align::OneLine | Align::Middle | Align::Ellipsis);
  cv.d.button(40, 246, 38, 24, "½×");
  EXPECT_EQ(cv.fake.draws,
            (Lines{"text '−12.3 cents' 202,242,328,260 0x8024 Segoe UI 13/400 #9496A0",
                   "round 40,246,79,271 c7 #2C2D34", "round 41,247,78,270 c6 #18191E",
                   "text '½×' 40,246,78,270 0x25 Segoe UI 13/600 #F0F1F5"}));
  const auto& call = cv.fake.first("DrawTextW");
  // A count of -1 makes DrawTextW look for the closing zero itself, so the converted text must
  // have one.
  EXPECT_EQ(call.args[1], -1) << "zero-terminated";
}

// The window's own alignment reaches DrawTextW as the flags that mean the same,
// each flag on its own and as the layout combines them.
TEST(Primitives, AlignmentBecomesTheMatchingDrawTextFlags) {
  struct Case {
    Align align;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {Align::Left, 0},
      {Align::Centre, DT_CENTER},
      {Align::Right, DT_RIGHT},
      {Align::Middle, DT_VCENTER},
      {Align::OneLine, DT_SINGLELINE},
      {Align::Wrap, DT_WORDBREAK},
      {Align::Ellipsis, DT_END_ELLIPSIS},
      {Align::OneLine | Align::Middle, 0x24},
      {Align::OneLine | Align::Middle | Align::Centre, 0x25},
      {Align::OneLine | Align::Middle | Align::Right | Align::Ellipsis, 0x8026},
      {Align::Wrap | Align::Ellipsis, 0x8010},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drawTextFlags(c.align), c.flags) << static_cast<std::uint32_t>(c.align);
    // And through the canvas, as drawn.
    Rig cv(1.0);
    cv.c.text(Rect{0, 0, 50, 20}, "x", FontRole::Body, colText, c.align, 0);
    const auto& call = cv.fake.first("DrawTextW");
    // The flags are the last argument in the recorded DrawTextW call.
    EXPECT_EQ(call.args.back(), static_cast<std::int64_t>(c.flags))
        << static_cast<std::uint32_t>(c.align);
  }
}

TEST(Primitives, MixBlendsEachChannel) {
  struct Case {
    ColorRef a, b;
    double t;
    ColorRef want;
  };
  // The numbers are written with blue first, as a ColorRef stores them, so 0x6D3D41 is #413D6D.
  // For its red channel, 0x11 is 17 and 0x8F is 143: 17 + 0.38 × 126 = 64.88, rounded to 65, which
  // is 0x41. The white to black case shows that the finished value is rounded, not the difference:
  // 127.5 gives 128 going down as well.
  const Case cases[] = {
      {colBackground, colBarTop, 0.38, 0x6D3D41},     // #413D6D
      {colBackground, colBarBottom, 0.38, 0x4F282C},  // #2C284F
      {colBackground, colBarTop, 0.0, colBackground},
      {colBackground, colBarTop, 1.0, colBarTop},
      {rgb(0, 0, 0), rgb(1, 3, 255), 0.5, rgb(1, 2, 128)},  // halves away from zero
      {rgb(255, 255, 255), rgb(0, 0, 0), 0.5, rgb(128, 128, 128)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mix(c.a, c.b, c.t), c.want) << std::hex << c.a << " " << c.b << " " << c.t;
  }
}

}  // namespace
}  // namespace tavrin
