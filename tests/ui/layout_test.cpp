// The window's picture against the recording canvas: the whole draw list of the
// starting view and of a full one, the conditions of each element, the status
// placement, and the back buffer made once.
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_window.h"
#include "ui/support/listening_view.h"
#include "ui/win32/win32.h"

namespace tavrin {
namespace {

using testing::FakeWindow;
using Lines = std::vector<std::string>;

// The tests compare this handle with the first argument of the drawing calls and with the canvas's
// target, so it must differ from the fake's own paint context.
constexpr Handle kDC = 0x9000;

// Text extents in device pixels; at scale 1 these are the logical widths too.
class Layout : public ::testing::Test {
 protected:
  // The fonts are made here once and the record is then cleared, so CreateFontW calls don't show
  // up in what a test reads. Clearing leaves the text widths in place, as the expected boxes of
  // later draws are built on them.
  Layout() {
    c.target(kDC);
    d.makeFonts();
    // The key is the UTF-16 text handed to the measuring call. These widths decide where
    // neighbours go: "Starting…" at 63 puts the status box at 348 - 63 - 4 = 281 and its dot 14
    // further left, at 267.
    fake.widths = {{u"Starting…", 63}, {u"—", 40},  {u"A=", 34},      {u"Listening", 60},
                   {u"Am", 90},        {u"8A", 20}, {u"No audio", 52}};
    fake.clear();
  }
  // Clears the record first, so the result is exactly one picture of v and a as they stand now.
  // The platform calls recorded beside the draw lines are from this picture too, and
  // StatusMeasuredInTheBodyFont reads them.
  Lines drawn() {
    fake.clear();
    draw(d, v, a);
    return fake.draws;
  }
  // The drawn lines that start with prefix.
  Lines starting(const std::string& prefix) {
    // The search is pinned to position 0, which makes it a prefix test. Each call draws afresh, so
    // a change to v between two calls is seen by the second.
    Lines out;
    for (const auto& l : drawn()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  // Members are constructed in the order they are declared: the canvas is built from the fake, and
  // the drawing from the canvas and the window state. Moving fake or ws below them would hand over
  // objects that don't exist yet.
  FakeWindow fake;
  WindowState ws;
  WinCanvas c{fake};
  Drawing d{c, ws};
  View v;
  Animation a;
};

// Elements that look the same in every view.
const Lines kHeaderLeft = {
    "fill 0,0,360,428 #111216",
    "round 16,11,31,26 c4 #2C2D34",
    "round 17,12,30,25 c3 #111216",
};
// An outlined card is two filled shapes, the border colour first and the card colour one pixel
// inside it. The right and bottom edges carry one extra device pixel: 24 + 150 + 1 = 175 and 164 +
// 118 + 1 = 283. In the text lines, 0x20 is the single-line flag and x2 the extra spacing between
// characters.
const Lines kCards = {
    "round 24,164,175,283 c14 #2C2D34",
    "round 25,165,174,282 c13 #18191E",
    "round 186,164,337,283 c14 #2C2D34",
    "round 187,165,336,282 c13 #18191E",
    "text 'BPM' 40,180,240,196 0x20 Segoe UI 12/600 #9496A0 x2",
    "text 'TUNING' 202,180,402,196 0x20 Segoe UI 12/600 #9496A0 x2",
};
// The text box lacks the extra pixel of the shape: a 38 by 24 button at 40,246 has its border up
// to 79,271 but its text box up to 78,270. The flags 0x25 are single line, middle and centre.
const Lines kButtons = {
    "round 40,246,79,271 c7 #2C2D34",
    "round 41,247,78,270 c6 #18191E",
    "text '½×' 40,246,78,270 0x25 Segoe UI 13/600 #F0F1F5",
    "round 84,246,123,271 c7 #2C2D34",
    "round 85,247,122,270 c6 #18191E",
    "text '2×' 84,246,122,270 0x25 Segoe UI 13/600 #F0F1F5",
};

// Keeps the order of the parts, and that order is part of the check. The lists are compared as
// whole vectors, so an element that is extra, missing or drawn too early fails, and a later
// element paints over an earlier one.
Lines join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Layout, StartingView) {
  // Nothing is set on v or a, so this is the picture of their default values. The key's box is 8
  // wider than its text: the dash measures 40 and spans 22 to 70. The pitch starts where "A="
  // ends, at 202 + 34 = 236. The empty tuning offset still gives a text line, while the badge, the
  // mark and the note give none. Bar i starts at 27 + 26 × i and is 19 wide, standing on 366.
  const Lines want = join({
      kHeaderLeft,
      {"text 'On top' 36,7,82,29 0x24 Segoe UI 12/400 #9496A0", "round 86,7,137,30 c6 #2C2D34",
       "round 87,8,136,29 c5 #111216", "text 'Reset' 86,7,136,29 0x25 Segoe UI 12/400 #9496A0",
       "text 'Starting…' 281,7,348,29 0x24 Segoe UI 13/400 #696B76",
       "ellipse 267,15,275,23 #696B76", "fill 0,36,360,37 #2C2D34",
       "text 'KEY' 24,54,224,70 0x20 Segoe UI 12/600 #9496A0 x2",
       "text '—' 22,66,70,150 0x24 Segoe UI 64/700 #F0F1F5"},
      kCards,
      {"text '—' 40,198,170,238 0x24 Consolas 30/700 #F0F1F5"},
      kButtons,
      {"text 'A=' 202,198,238,238 0x24 Consolas 30/700 #F0F1F5",
       "text '—' 236,198,332,238 0x24 Consolas 30/700 #F0F1F5",
       "text '' 202,242,328,260 0x8024 Segoe UI 13/400 #9496A0"},
      // Twelve bars at the 4 px floor, all in full colour.
      {"gradient 27,362,46,366 #8F82FA>#574DAD", "gradient 53,362,72,366 #8F82FA>#574DAD",
       "gradient 79,362,98,366 #8F82FA>#574DAD", "gradient 105,362,124,366 #8F82FA>#574DAD",
       "gradient 131,362,150,366 #8F82FA>#574DAD", "gradient 157,362,176,366 #8F82FA>#574DAD",
       "gradient 183,362,202,366 #8F82FA>#574DAD", "gradient 209,362,228,366 #8F82FA>#574DAD",
       "gradient 235,362,254,366 #8F82FA>#574DAD", "gradient 261,362,280,366 #8F82FA>#574DAD",
       "gradient 287,362,306,366 #8F82FA>#574DAD", "gradient 313,362,332,366 #8F82FA>#574DAD"},
  });
  EXPECT_EQ(drawn(), want);
}

TEST_F(Layout, FullView) {
  // The helper fills both the view and the animation, so the wanted list below depends on its
  // values. A change there has to be carried over here.
  testing::fillListeningView(v, a);

  // Compared with the starting view this adds the mark, the badge, the alternative key and the
  // second tuning line, each at its place in the drawing order. "Listening" measures 60, so its
  // box starts at 348 - 60 - 4 = 284. The dimmed bars have both gradient colours mixed from the
  // background at 0.38: #8F82FA becomes #413D6D.
  const Lines want = join({
      kHeaderLeft,
      {"round 19,14,28,23 c2 #5EDCBF",  // the On top mark
       "text 'On top' 36,7,82,29 0x24 Segoe UI 12/400 #9496A0", "round 86,7,137,30 c6 #2C2D34",
       "round 87,8,136,29 c5 #111216", "text 'Reset' 86,7,136,29 0x25 Segoe UI 12/400 #9496A0",
       "text 'Listening' 284,7,348,29 0x24 Segoe UI 13/400 #5EDCBF",
       "ellipse 270,15,278,23 #5EDCBF", "fill 0,36,360,37 #2C2D34",
       "text 'KEY' 24,54,224,70 0x20 Segoe UI 12/600 #9496A0 x2",
       "text 'Am' 22,66,120,150 0x24 Segoe UI 64/700 #F0F1F5",
       // badge at k + 36 = 126, c + 20 = 40 wide; the alternative key from k + c + 66 = 176
       "round 126,94,167,125 c8 #2B294A", "text '8A' 126,94,166,124 0x25 Consolas 16/600 #998FFF",
       "text 'alt: C · 8B' 176,100,336,122 0x8026 Segoe UI 13/400 #9496A0"},
      kCards,
      {"text '128' 40,198,170,238 0x24 Consolas 30/700 #F0F1F5"},
      kButtons,
      {"text 'A=' 202,198,238,238 0x24 Consolas 30/700 #F0F1F5",
       "text '441' 236,198,332,238 0x24 Consolas 30/700 #5EDCBF",
       "text '+4.0 cents' 202,242,328,260 0x8024 Segoe UI 13/400 #9496A0",
       "text 'in tune with A=440 · unsure' 202,260,328,276 0x8024 Segoe UI 12/400 #696B76"},
      // Heights: whole part of 64 × shown, at least 4. Outside A minor (1, 3, 6, 8, 10): dimmed.
      {"gradient 27,302,46,366 #8F82FA>#574DAD",     // 64
       "gradient 53,334,72,366 #413D6D>#2C284F",     // 32
       "gradient 79,303,98,366 #8F82FA>#574DAD",     // 63.936 → 63
       "gradient 105,362,124,366 #413D6D>#2C284F",   // 3.2 → 4
       "gradient 131,362,150,366 #8F82FA>#574DAD",   // 0 → 4
       "gradient 157,350,176,366 #8F82FA>#574DAD",   // 16
       "gradient 183,318,202,366 #413D6D>#2C284F",   // 48
       "gradient 209,360,228,366 #8F82FA>#574DAD",   // 6.4 → 6
       "gradient 235,362,254,366 #413D6D>#2C284F",   // 4
       "gradient 261,309,280,366 #8F82FA>#574DAD",   // 57.6 → 57
       "gradient 287,347,306,366 #413D6D>#2C284F",   // 19.2 → 19
       "gradient 313,328,332,366 #8F82FA>#574DAD"},  // 38.4 → 38
  });
  EXPECT_EQ(drawn(), want);
}

struct ElementCase {
  const char* name;
  // Gets the fake as well as the view because some conditions depend on measured widths and not on
  // the view alone.
  std::function<void(View&, FakeWindow&)> set;
  // Must be narrow enough to match no other element, since every line that starts with it is
  // compared. For an element that should be absent it names the place where it would have been.
  const char* prefix;  // the element's lines
  Lines want;          // empty: the element is not drawn
};

// googletest builds a new fixture for each parameter, so every case starts from the default view
// and the fixture's widths, and no case can see what another one set.
class Element : public Layout, public ::testing::WithParamInterface<ElementCase> {};

TEST_P(Element, DrawnAsItsConditionSays) {
  // Has to come before starting(), which draws at once.
  GetParam().set(v, fake);
  EXPECT_EQ(starting(GetParam().prefix), GetParam().want);
}

// With the default key, a dash 40 wide, a badge would start at 40 + 36 = 76. The case without a
// Camelot value therefore looks for "round 76,94", and the alternative key takes that same place
// when there is no badge.
const ElementCase kElements[] = {
    {"UnsteadyTempoIsSubtle",
     [](View& v, FakeWindow&) { v.bpmText = "128"; },
     "text '128'",
     {"text '128' 40,198,170,238 0x24 Consolas 30/700 #9496A0"}},
    {"SteadyTempoIsBright",
     [](View& v, FakeWindow&) {
       v.bpmText = "128";
       // The colour is the only difference from the case before: the same text in the same box
       // turns from #9496A0 to #F0F1F5.
       v.bpmSteady = true;
     },
     "text '128'",
     {"text '128' 40,198,170,238 0x24 Consolas 30/700 #F0F1F5"}},
    {"SharpNoteIsNotDrawn",
     [](View& v, FakeWindow&) { v.tuneNote = "12 cents sharp"; },
     "text '12 cents",
     {}},
    {"FlatNoteIsNotDrawn",
     [](View& v, FakeWindow&) { v.tuneNote = "7 cents flat"; },
     "text '7 cents",
     {}},
    {"InTuneNoteIsDrawn",
     [](View& v, FakeWindow&) { v.tuneNote = "in tune with A=440"; },
     "text 'in tune",
     {"text 'in tune with A=440' 202,260,328,276 0x8024 Segoe UI 12/400 #696B76"}},
    {"AltHiddenWhenTheKeyIsTooWide",
     [](View& v, FakeWindow& f) {
       v.keyName = "F#m";
       v.keyCamelot = "11A";
       v.altText = "alt: A · 11B";
       // The sum is the left edge the alternative key would get. At 300 it is dropped, although
       // the view still holds its text.
       f.widths[u"F#m"] = 210;  // 210 + 24 + 66 = 300: no room
       f.widths[u"11A"] = 24;
     },
     "text 'alt",
     {}},
    {"BadgeStaysWhenTheAltIsHidden",
     [](View& v, FakeWindow& f) {
       v.keyName = "F#m";
       v.keyCamelot = "11A";
       v.altText = "alt: A · 11B";
       // The same widths as in the case before, to show that only the alternative key gives way.
       // The badge starts at 210 + 36 = 246 and is 24 + 20 = 44 wide, which with the shape's extra
       // pixel ends at 291.
       f.widths[u"F#m"] = 210;
       f.widths[u"11A"] = 24;
     },
     "round 246",
     {"round 246,94,291,125 c8 #2B294A"}},
    {"AltShownJustBelowTheLimit",
     [](View& v, FakeWindow& f) {
       v.keyName = "F#m";
       v.keyCamelot = "11A";
       v.altText = "alt: A · 11B";
       // One pixel less than in the hidden case: 209 + 24 + 66 = 299, so it is drawn in the 37
       // pixels up to 336, with the ellipsis flag for text that doesn't fit.
       f.widths[u"F#m"] = 209;
       f.widths[u"11A"] = 24;
     },
     "text 'alt",
     {"text 'alt: A · 11B' 299,100,336,122 0x8026 Segoe UI 13/400 #9496A0"}},
    {"AltWithoutBadgeStartsAfterTheKey",
     [](View& v, FakeWindow&) { v.altText = "alt: C · 8B"; },
     "text 'alt",
     {"text 'alt: C · 8B' 76,100,336,122 0x8026 Segoe UI 13/400 #9496A0"}},
    {"NoBadgeWithoutCamelot", [](View&, FakeWindow&) {}, "round 76,94", {}},
    {"PitchInGood",
     [](View& v, FakeWindow&) { v.tuneHz = "436.9"; },
     "text '436.9'",
     {"text '436.9' 236,198,332,238 0x24 Consolas 30/700 #5EDCBF"}},
    {"NoMarkWhenNotPinned", [](View&, FakeWindow&) {}, "round 19,14", {}},
    {"StatusDetailWrapsBelowTheBars",
     [](View& v, FakeWindow&) {
       v.statusLine = "No audio";
       v.statusColor = colWarn;
       // Short enough for the usual box, 380 to 424. The flag 0x10 is word wrap, unlike the
       // single-line texts elsewhere in the window.
       v.statusDetail = "Can't hear the PC's audio output (x).";
     },
     "text 'Can't",
     {"text 'Can't hear the PC's audio output (x).' 24,380,336,424 0x10 Segoe UI 12/400 #FFAA5A"}},
    {"WarnDot",
     [](View& v, FakeWindow&) {
       // "No audio" measures 52 in the fixture, so the text starts at 348 - 52 - 4 = 292 and the
       // dot at 292 - 14 = 278.
       v.statusLine = "No audio";
       v.statusColor = colWarn;
     },
     "ellipse",
     {"ellipse 278,15,286,23 #FFAA5A"}},
    // A 60 px status spans 284 to 348 with its dot at (270, 15); wider moves both left.
    {"Status60",
     [](View& v, FakeWindow& f) {
       v.statusLine = "Paused";
       f.widths[u"Paused"] = 60;
     },
     "text 'Paused'",
     {"text 'Paused' 284,7,348,29 0x24 Segoe UI 13/400 #696B76"}},
    {"Dot60",
     [](View& v, FakeWindow& f) {
       v.statusLine = "Paused";
       f.widths[u"Paused"] = 60;
     },
     "ellipse",
     {"ellipse 270,15,278,23 #696B76"}},
    {"Status95",
     [](View& v, FakeWindow& f) {
       v.statusLine = "Analyzing…";
       // The right edge stays at 348: 348 - 95 - 4 = 249 for the text, and the dot 14 to its left
       // at 235.
       f.widths[u"Analyzing…"] = 95;
     },
     "text 'Analyzing…'",
     {"text 'Analyzing…' 249,7,348,29 0x24 Segoe UI 13/400 #696B76"}},
    {"Dot95",
     [](View& v, FakeWindow& f) {
       v.statusLine = "Analyzing…";
       f.widths[u"Analyzing…"] = 95;
     },
     "ellipse",
     {"ellipse 235,15,243,23 #696B76"}},
    {"NoScaleTonesAllBarsFull",
     [](View&, FakeWindow&) {},
     "gradient 53,",
     {"gradient 53,362,72,366 #8F82FA>#574DAD"}},
};

// The case's own name becomes the test's suffix, so names must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, Element, ::testing::ValuesIn(kElements),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Layout, StatusMeasuredInTheBodyFont) {
  drawn();
  // The first measurement in the picture is the status text. The index is checked against the
  // number of calls before it is used.
  const std::size_t i = fake.find("GetTextExtentPoint32W");
  ASSERT_LT(i, fake.calls.size());
  EXPECT_EQ(fake.calls[i].text, u"Starting…");
  // An extent is measured in whatever font is selected into the device context. The call directly
  // before must therefore select the body font, or the status box would be sized for other
  // letters.
  EXPECT_EQ(fake.calls[i - 1].name, "SelectObject");
  EXPECT_EQ(fake.calls[i - 1].args[1], static_cast<std::int64_t>(c.font(FontRole::Body)));
}

TEST_F(Layout, PaintMakesTheBackBufferOnceAndCopiesIt) {
  struct Case {
    double scale;
    int w, h;
  };
  // The sizes are the logical 360 by 428 window scaled: 360 × 1.25 = 450 and 428 × 1.25 = 535.
  // Each scale gets its own fake and canvas, so the back buffer has to be made anew each time.
  for (const Case c : {Case{1.0, 360, 428}, Case{1.25, 450, 535}, Case{1.5, 540, 642}}) {
    FakeWindow f;
    WindowState w;
    w.uiScale = c.scale;
    WinCanvas cv(f);
    Drawing dr(cv, w);
    dr.makeFonts();
    // Drops the font calls, so that index 0 below is the first call of the paint itself.
    f.clear();
    constexpr Handle kWin = FakeWindow::kWindow, kPaint = FakeWindow::kPaintDC;

    paint(cv, dr, kWin, v, a);
    ASSERT_NE(cv.backDC, Handle{0});
    const Handle back = cv.backDC;
    const auto& calls = f.calls;
    // An ASSERT, because the lines below index the calls from the front and from the back.
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[0].name, "BeginPaint");
    EXPECT_EQ(calls[1].name, "CreateCompatibleDC");
    EXPECT_EQ(calls[1].args[0], static_cast<std::int64_t>(kPaint));
    EXPECT_EQ(calls[2].name, "CreateCompatibleBitmap");
    // The bitmap is made compatible with the paint context and not with the new memory context,
    // and in device pixels, already scaled.
    EXPECT_EQ(calls[2].args,
              (std::vector<std::int64_t>{static_cast<std::int64_t>(kPaint), c.w, c.h}));
    EXPECT_EQ(calls[3].name, "SelectObject");
    EXPECT_EQ(f.state(back).bitmap, static_cast<Handle>(calls[3].args[1]));
    EXPECT_EQ(calls[4].name, "SetBkMode");
    // The background mode belongs to a device context, so it has to be set on the back buffer,
    // where the text is drawn.
    EXPECT_EQ(f.state(back).bkMode, 1);
    // Everything is drawn into the back buffer, then copied in one step.
    for (const auto& call : calls) {
      if (call.name == "FillRect" || call.name == "RoundRect" || call.name == "DrawTextW" ||
          call.name == "GradientFill" || call.name == "Ellipse") {
        EXPECT_EQ(call.args[0], static_cast<std::int64_t>(back)) << call.name;
      }
    }
    // Last but one: nothing may be drawn between the copy and EndPaint, after which the paint
    // context is no longer valid.
    const auto& blt = calls[calls.size() - 2];
    EXPECT_EQ(blt.name, "BitBlt");
    EXPECT_EQ(blt.args,
              (std::vector<std::int64_t>{static_cast<std::int64_t>(kPaint), 0, 0, c.w, c.h,
                                         static_cast<std::int64_t>(back), 0, 0, 0x00CC0020}));
    EXPECT_EQ(calls.back().name, "EndPaint");
    EXPECT_EQ(f.count("BitBlt"), 1u);
  }
}

TEST_F(Layout, NoPlatformObjectIsMadeOnceEveryColourHasBeenPainted) {
  paint(c, d, FakeWindow::kWindow, v, a);
  // The first paint makes one brush for each colour it fills with. The number is kept for the
  // cache check at the end and is not fixed here, so new colours in the starting view don't break
  // the test.
  const std::size_t firstBrushes = fake.count("CreateSolidBrush");
  EXPECT_GT(firstBrushes, 0u);

  // Only the fake's record is cleared. The canvas keeps its brushes, so any creation counted from
  // here on is a new object.
  fake.clear();
  paint(c, d, FakeWindow::kWindow, v, a);
  EXPECT_EQ(fake.creations(), 0u) << "the same view again";

  // A fuller view brings colours the starting one did not use (badge, mark,
  // warning dot): one brush each, no other object.
  v.pinned = true;
  // The key and its code bring in the badge. The badge's text has a colour of its own too, but
  // text needs no brush, so the count below stays at three.
  v.keyName = "Am";
  v.keyCamelot = "8A";
  v.statusLine = "No audio";
  v.statusColor = colWarn;
  v.statusDetail = "Can't hear";
  fake.clear();
  paint(c, d, FakeWindow::kWindow, v, a);
  EXPECT_EQ(fake.creations(), fake.count("CreateSolidBrush"));
  EXPECT_EQ(fake.count("CreateSolidBrush"), 3u);  // colGood, colBadge, colWarn

  for (int i = 0; i < 3; ++i) {
    fake.clear();
    paint(c, d, FakeWindow::kWindow, v, a);
    EXPECT_EQ(fake.creations(), 0u);
  }
  // The cache holds exactly the brushes made: those of the first paint and the three new colours.
  // The repeated paints added nothing.
  EXPECT_EQ(c.brushCache.size(), firstBrushes + 3);
}

// Every failure the capture side reports, as the detail sentence quotes it.
std::vector<std::string> failureDetails(const char* advice) {
  // The order matters to DetailGrowsOverTheBarsOnTheBackground, which takes entry 1 and expects a
  // box of exactly four lines for it.
  std::vector<std::string> out;
  for (const char* what :
       {"Opening Windows audio", "Finding the default playback device",
        "Opening the playback device", "Reading the audio format", "Unsupported audio format",
        "Starting loopback capture", "Opening the capture stream", "Starting audio capture",
        "Reading audio", "Capturing audio (not in this build)",
        // a long device error, as a sound server may word it
        "Connecting to the sound server at unix:/run/user/1000/pulse/native (Connection "
        "refused)"}) {
    out.push_back(std::string("Can't hear the PC's audio output (") + what +
                  " failed (0x88890004) \u2014 retrying\u2026). " + advice);
  }
  return out;
}

class DetailBox : public ::testing::TestWithParam<double> {};

TEST_P(DetailBox, HoldsEveryFailureSentenceWholeBelowTheCards) {
  // The fake measures like a 12 px face: 6 px a character, 15 px a line, scaled.
  const double scale = GetParam();
  FakeWindow fake;
  WindowState ws;
  // Set before makeFonts, so that the fonts are made for this scale.
  ws.uiScale = scale;
  WinCanvas c(fake);
  c.target(kDC);
  Drawing d(c, ws);
  d.makeFonts();
  fake.charWidth = static_cast<int>(std::lround(6 * scale));
  fake.lineHeight = static_cast<int>(std::lround(15 * scale));
  for (const char* advice : {kAdviceWindows, kAdviceLinux}) {
    for (const std::string& detail : failureDetails(advice)) {
      // Returns both the box in logical pixels and the text to draw in it. The text differs from
      // the input only when the sentence had to be cut, which must not happen for these.
      const DetailLayout box = layoutDetail(d, detail);
      EXPECT_EQ(box.text, detail) << "the whole sentence";
      EXPECT_EQ(box.x, 24);
      EXPECT_EQ(box.w, 312);
      // The box grows upwards only. Its top may move between 380, the usual place, and 282, where
      // the cards end (164 + 118).
      EXPECT_EQ(box.y + box.h, 424) << "the bottom stays put";
      EXPECT_GE(box.y, 282) << "below the cards";
      EXPECT_LE(box.y, 380);
      // Every wrapped line inside the box, in device pixels.
      const auto lines = fake.wrap(testing::toU16(detail), d.S(box.x + box.w) - d.S(box.x));
      EXPECT_LE(static_cast<int>(lines.size()) * fake.lineHeight, d.S(box.y + box.h) - d.S(box.y))
          << detail << " at " << scale;
      // Guards the test itself: four lines of 15 are 60 pixels, more than the usual box of 44, so
      // each sentence really makes the box grow.
      EXPECT_GT(lines.size(), 3u) << "more than the old box held";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, DetailBox, ::testing::Values(1.0, 1.25, 1.5));

TEST_F(Layout, DetailGrowsOverTheBarsOnTheBackground) {
  fake.charWidth = 6;
  v.statusLine = "No audio";
  v.statusColor = colWarn;
  v.statusDetail = failureDetails(kAdviceWindows)[1];
  const Lines all = drawn();
  // 4 lines of 15 px and one spare: 61 px up from 424.
  const Lines want = {"fill 24,363,336,424 #111216",
                      "text '" + v.statusDetail + "' 24,363,336,424 0x10 Segoe UI 12/400 #FFAA5A"};
  // The fill has to come directly before the text and after the bars: it clears the background
  // under the box, and drawn later it would cover the sentence.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(Lines(all.end() - 2, all.end()), want) << "after the bars, the last two";
}

TEST_F(Layout, ShortDetailKeepsItsBox) {
  v.statusDetail = "Can't hear the PC's audio output (x).";
  // A detail that fits the usual box gets no background fill of its own, as that place is free
  // below the bars.
  EXPECT_EQ(starting("fill 24"), Lines{});
  const DetailLayout box = layoutDetail(d, v.statusDetail);
  EXPECT_EQ((std::vector<int>{box.x, box.y, box.w, box.h}), (std::vector<int>{24, 380, 312, 44}));
}

TEST_F(Layout, OverlongDetailEndsItsLastLineWithAnEllipsis) {
  fake.charWidth = 6;
  std::string detail = "Can't hear the PC's audio output (";
  // Sixty numbered words are far more than the tallest box can hold, and the different numbers
  // show which word the cut came after.
  for (int i = 0; i < 60; ++i) detail += "word" + std::to_string(i) + " ";
  detail += "failed). " + std::string(kAdviceWindows);
  const DetailLayout box = layoutDetail(d, detail);
  EXPECT_EQ(box.y, kDetailTopmost);
  EXPECT_EQ(box.y + box.h, 424);
  ASSERT_GT(box.text.size(), 3u);
  // The ellipsis is one character but three bytes in UTF-8, hence the 3 here and in the line that
  // strips it.
  EXPECT_EQ(box.text.substr(box.text.size() - 3), "…");
  const std::string kept = box.text.substr(0, box.text.size() - 3);
  EXPECT_EQ(detail.compare(0, kept.size(), kept), 0) << "a prefix of the sentence";
  // The blank at the cut is dropped as well, so the ellipsis follows the last word directly.
  EXPECT_EQ(detail[kept.size()], ' ') << "cut after a whole word";
  // As many lines as the box holds, and one more word would not fit.
  const int lines = static_cast<int>(fake.wrap(testing::toU16(box.text), 312).size());
  // One pixel of the box is spare and holds no text: a box 61 high has 60 / 15 = 4 lines.
  EXPECT_EQ(lines, (box.h - 1) / fake.lineHeight);
  // kept.size() is the index of the blank at the cut, so the search starts one further on and
  // finds the end of the next word.
  const std::size_t next = detail.find(' ', kept.size() + 1);
  const auto longer = fake.wrap(testing::toU16(detail.substr(0, next) + "…"), 312);
  // Shows that the cut is as late as possible: with one more word the lines and the spare pixel
  // are higher than the box.
  EXPECT_GT(static_cast<int>(longer.size()) * fake.lineHeight + 1, box.h);
}

TEST_F(Layout, WithoutABackBufferEveryPaintDrawsStraightIntoTheWindow) {
  // The back buffer is tried once: a failed attempt is not repeated, so no
  // window-sized bitmap is made (and lost) at every paint.
  fake.compatibleDCFails = true;
  // The record isn't cleared between the paints, so the counts below are totals over all three.
  for (int i = 0; i < 3; ++i) paint(c, d, FakeWindow::kWindow, v, a);
  EXPECT_EQ(fake.count("CreateCompatibleDC"), 1u);
  EXPECT_EQ(fake.count("CreateCompatibleBitmap"), 0u);
  EXPECT_EQ(fake.count("BitBlt"), 0u);
  EXPECT_EQ(fake.state(FakeWindow::kPaintDC).bkMode, 1);
  std::size_t drawnToWindow = 0;
  for (const auto& call : fake.calls) {
    if (call.name == "FillRect" || call.name == "DrawTextW" || call.name == "GradientFill") {
      EXPECT_EQ(call.args[0], static_cast<std::int64_t>(FakeWindow::kPaintDC)) << call.name;
      ++drawnToWindow;
    }
  }
  // The twelve bars alone would give exactly 36 calls in three paints. More than that means texts
  // and fills reached the window too.
  EXPECT_GT(drawnToWindow, 3 * 12u);
  EXPECT_EQ(fake.count("BeginPaint"), fake.count("EndPaint"));
}

// The canvas draws onto the back buffer (or the window) for the paint alone:
// after it, it is pointed where it was, never left on the paint's device
// context, which is Windows' only until EndPaint.
TEST_F(Layout, PaintPointsTheCanvasBackWhereItWas) {
  // Both ways through paint() are tried, as each one points the canvas at a different context
  // while it draws.
  for (const bool backBuffer : {true, false}) {
    SCOPED_TRACE(backBuffer ? "with a back buffer" : "without one");
    FakeWindow f;
    f.compatibleDCFails = !backBuffer;
    WindowState w;
    WinCanvas cv(f);
    cv.target(kDC);
    Drawing dr(cv, w);
    dr.makeFonts();
    paint(cv, dr, FakeWindow::kWindow, v, a);
    EXPECT_EQ(cv.target(), kDC);
    // The target alone could look right, so a second draw after the paint shows that the calls
    // really go to the old context.
    f.clear();
    draw(dr, v, a);
    std::size_t drawn = 0;
    for (const auto& call : f.calls) {
      if (call.name == "FillRect" || call.name == "DrawTextW" || call.name == "GradientFill") {
        EXPECT_EQ(call.args[0], static_cast<std::int64_t>(kDC)) << call.name;
        ++drawn;
      }
    }
    EXPECT_GT(drawn, 12u);
  }
}

// A drawn line's rectangle ("kind ... l,t,r,b ..."): the first field of four
// numbers joined by commas.
Rect rectOf(const std::string& line) {
  std::size_t at = 0;
  // Tries the text after each blank in turn, since a quoted text may hold blanks itself. For "text
  // 'On top' 36,7,82,29" the try at "top'" reads no number and the next one reads all four. A line
  // without such a field gives an empty rectangle.
  while ((at = line.find(' ', at)) != std::string::npos) {
    ++at;
    Rect r;
    if (std::sscanf(line.c_str() + at, "%d,%d,%d,%d", &r.l, &r.t, &r.r, &r.b) == 4) return r;
  }
  return Rect{};
}

bool overlap(const Rect& a, const Rect& b) {
  // Right and bottom edges are exclusive, so rectangles that only touch don't overlap: a bar
  // ending at 366 and a box starting at 366 share no pixel.
  return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;
}

class HeldBars : public ::testing::TestWithParam<double> {};

// The longest advice under bars held at full height: the box and the bars never
// share a pixel, every bar is drawn (dimmed: capture is down), and the whole
// sentence is drawn in the box.
TEST_P(HeldBars, NeverUnderTheLongestAdvice) {
  const double scale = GetParam();
  FakeWindow fake;
  WindowState ws;
  ws.uiScale = scale;
  WinCanvas c(fake);
  c.target(kDC);
  Drawing d(c, ws);
  d.makeFonts();
  fake.charWidth = static_cast<int>(std::lround(6 * scale));
  fake.lineHeight = static_cast<int>(std::lround(15 * scale));
  // A ColorRef keeps red in its lowest byte, so the shifts below print red, green and blue in the
  // order the fake writes them. The eight characters are the hash sign, six digits and the closing
  // zero.
  const ColorRef dimTop = mix(colBackground, colBarTop, 0.38);
  char dim[8];
  std::snprintf(dim, sizeof dim, "#%02X%02X%02X", dimTop & 0xFF, (dimTop >> 8) & 0xFF,
                (dimTop >> 16) & 0xFF);
  for (const char* advice : {kAdviceWindows, kAdviceLinux}) {
    for (const std::string& detail : failureDetails(advice)) {
      SCOPED_TRACE(detail);
      View v;
      Animation a;
      testing::fillListeningView(v, a);
      // After the helper, which sets heights of its own. Full height is the hardest case, as each
      // bar then takes all the room it is given.
      a.shownChroma.fill(1.0);
      v.statusLine = "No audio";
      v.statusDetail = detail;
      fake.clear();
      draw(d, v, a);
      std::vector<Rect> bars;
      Rect text{};
      int texts = 0;
      for (const std::string& line : fake.draws) {
        if (line.rfind("gradient ", 0) == 0) {
          bars.push_back(rectOf(line));
          EXPECT_NE(line.find(std::string(dim) + ">"), std::string::npos) << line << " dimmed";
        }
        // The closing quote is part of the match, so a sentence that was cut short isn't counted
        // and the check for one text fails.
        if (line.rfind("text '" + detail + "' ", 0) == 0) {
          text = rectOf(line);
          ++texts;
        }
      }
      ASSERT_EQ(texts, 1) << "the whole sentence, once";
      ASSERT_EQ(bars.size(), 12u);
      for (const Rect& b : bars) {
        EXPECT_FALSE(overlap(b, text)) << b.l << "," << b.t << "," << b.r << "," << b.b;
        EXPECT_GT(b.b - b.t, 0);
        // The usual top of a full bar, 302 in logical pixels. Making way for the box may shorten a
        // bar but not push it higher.
        EXPECT_GE(b.t, d.S(kBarBase - kBarMax)) << "below the cards";
      }
      const auto lines = fake.wrap(testing::toU16(detail), text.r - text.l);
      EXPECT_LE(static_cast<int>(lines.size()) * fake.lineHeight, text.b - text.t);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, HeldBars, ::testing::Values(1.0, 1.25, 1.5, 2.0));

// Where the bars stand for details of every height: above the box, by the gap,
// never above their usual top, and not at all when no room is left.
TEST(BarsPlace, MakesWayForTheDetailBox) {
  struct Case {
    int boxTop;
    int base, room;
  };
  // The gap is 4 and a full bar reaches up to 302. A box top of 369 gives the base 369 - 4 = 365
  // and the room 365 - 302 = 63. From 306 upwards nothing is left, and the room stays at 0 instead
  // of turning negative.
  const Case cases[] = {
      {380, kBarBase, kBarMax},  // the usual box: under the bars
      {370, kBarBase, kBarMax},  // just under them
      {369, 365, 63},            // one pixel too high for the gap
      {348, 344, 42},            // five lines of the Linux advice
      {307, 303, 1},
      {306, 302, 0},  // no room: no bar
      {kDetailTopmost, kDetailTopmost - kBarGap, 0},
  };
  // A null box means that no detail is shown, and the bars keep their usual place.
  EXPECT_FALSE(placeBars(nullptr).held);
  EXPECT_EQ(placeBars(nullptr).base, kBarBase);
  EXPECT_EQ(placeBars(nullptr).room, kBarMax);
  for (const Case& c : cases) {
    const DetailLayout box{kDetailLeft, c.boxTop, kDetailWidth, kDetailBottom - c.boxTop, "x"};
    const BarsPlace p = placeBars(&box);
    // Held is about a detail being shown, not about the bars moving: it is also true for the box
    // at 380, which leaves them where they were.
    EXPECT_TRUE(p.held);
    EXPECT_EQ(p.base, c.base) << c.boxTop;
    EXPECT_EQ(p.room, c.room) << c.boxTop;
    if (p.room > 0) {
      EXPECT_LE(p.base + kBarGap, c.boxTop);
    }
  }
  // Heights within the room: the floor of 4 only where the room holds it.
  EXPECT_EQ(barHeight(1.0, 42), 42);
  EXPECT_EQ(barHeight(0.5, 42), 21);
  EXPECT_EQ(barHeight(0.0, 42), kBarMin);
  // The room wins over the floor. Raising this bar to 4 would put it above the top limit.
  EXPECT_EQ(barHeight(0.0, 2), 2);
  EXPECT_EQ(barHeight(1.0, 1), 1);
}

// Why On top did nothing stands where the detail goes, muted, unless a detail
// (capture is down) needs the place.
TEST_F(Layout, OnTopNoteUnderTheBarsUnlessADetailShows) {
  v.onTopNote = kOnTopUnavailable;
  EXPECT_EQ(starting("text 'On top:"), Lines{"text '" + std::string(kOnTopUnavailable) +
                                             "' 24,380,336,424 0x10 Segoe UI 12/400 #9496A0"});
  // The note stays set in the view. It is hidden because the detail uses the same box, and two
  // texts there would be drawn over each other.
  v.statusDetail = "Can't hear the PC's audio output (x).";
  EXPECT_EQ(starting("text 'On top:"), Lines{});
}

}  // namespace
}  // namespace tavrin
