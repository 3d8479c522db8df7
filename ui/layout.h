#pragma once
// The window's picture: draw() lays out the header, key area, the BPM and TUNING
// cards, the twelve chroma bars and the detail line. Each platform's paint draws
// into its kept back buffer the parts of the window that changed (or all of it),
// and copies just those to the window.
#include <string>
#include <vector>

#include "ui/primitives.h"
#include "ui/view.h"

namespace tavrin {

// Client area in logical pixels.
inline constexpr int kClientWidth = 360;
inline constexpr int kClientHeight = 428;

// Places of the picture, in logical pixels, that more than one element (or a
// look at the window from outside, the end-to-end runs) depends on.
inline constexpr int kHeaderHeight = 36;  // the header's rule is drawn at this y
// On top's mark, inside its check box while the window stays on top.
inline constexpr Box kPinMark{topBox.left + 3, topBox.top + 7, 8, 8};
// The status line ends at kStatusRight; the dot stands left of it, its gap to
// the text included, so both move left as the text grows.
inline constexpr int kStatusRight = 344;
inline constexpr Box kStatusText{kStatusRight, 7, 4, 22};      // widened by the text's width
inline constexpr Box kStatusDot{kStatusRight - 14, 15, 7, 7};  // moved left by the text's width
// The strip the Camelot badge stands in; it starts after the key name.
inline constexpr int kBadgeTop = 94, kBadgeHeight = 30;
inline constexpr Box kBpmCard{24, 164, 150, 118};
inline constexpr Box kTuningCard{186, 164, 150, 118};
// The tempo's number, bright once the tempo is stable.
inline constexpr Box kBpmNumber{40, 198, 130, 40};
// Chroma bars: 19 px wide, 26 apart, standing on y = 366, 4 to 64 px tall.
inline constexpr int kBarLeft = 27, kBarStep = 26, kBarWidth = 19, kBarBase = 366;
inline constexpr int kBarMax = 64, kBarMin = 4;
inline constexpr Box kBars{kBarLeft, kBarBase - kBarMax, kBarStep * 11 + kBarWidth, kBarMax};
// Bar i's drawn height for a shown value: the whole part of room × shown, at
// least 4 (or the room, when that is less); room is kBarMax unless a detail
// below needs the bars' space (BarsPlace).
int barHeight(double shown, int room = kBarMax);
// Bar i's column, from its tallest possible top to the line it stands on.
constexpr Box barColumn(int i) {
  return Box{kBarLeft + kBarStep * i, kBarBase - kBarMax, kBarWidth, kBarMax};
}

// The areas a change of the view repaints (ui/damage.h), each holding every
// element that shows what changed. The status and its dot stand right of the
// Reset button; the key name, its badge and the alternative key in one strip;
// the reference pitch, cents and tuning note in the TUNING card's lower part.
inline constexpr Box kOnTopBox{topBox.left, topBox.top + 4, 14, 14};
inline constexpr Box kStatusArea{resetBox.left + resetBox.width + 2, 7,
                                 kClientWidth - (resetBox.left + resetBox.width + 2), 22};
inline constexpr Box kKeyArea{22, 66, 314, 84};
inline constexpr Box kTuningTexts{202, 198, 130, 78};

// Every element of the window, in order, through the drawing's canvas.
void draw(Drawing& d, const View& v, const Animation& a);
// The elements that meet any of `areas` (device pixels), in the same order; the
// caller clips the canvas to the areas, so the pixels inside them come out as
// a whole draw() would leave them. Texts outside them are not even measured.
void draw(Drawing& d, const View& v, const Animation& a, const std::vector<Rect>& areas);

// The status detail's box, in logical pixels, and the text shown in it. The box
// sits under the bars (24, 380, 312 × 44) and, when the sentence needs more
// lines, grows upward into the bar area, but never above kDetailTopmost, just
// under the cards. A sentence too long even for that is cut after its last
// whole word that fits, with "…". The bars make way for it (BarsPlace).
struct DetailLayout {
  int x = 0, y = 0, w = 0, h = 0;
  std::string text;
};
inline constexpr int kDetailLeft = 24, kDetailTop = 380, kDetailWidth = 312;
inline constexpr int kDetailBottom = 424;
inline constexpr int kDetailTopmost = 290;  // the cards end at 282
// Everywhere the detail can be drawn: its tallest box.
inline constexpr Box kDetailArea{kDetailLeft, kDetailTopmost, kDetailWidth,
                                 kDetailBottom - kDetailTopmost};
DetailLayout layoutDetail(Drawing& d, const std::string& detail);

// Where the bars stand and how tall they may grow. Without a detail: on
// kBarBase, up to kBarMax, live. With one (capture is down and the bars hold
// what was last heard): all dimmed, and when the detail's box reaches up into
// them, standing kBarGap above its top, as tall as the room left up to their
// usual top; with no room left they are not drawn.
struct BarsPlace {
  int base = kBarBase;
  int room = kBarMax;  // 0: no bar drawn
  bool held = false;   // dimmed, every one
};
inline constexpr int kBarGap = 4;
BarsPlace placeBars(const DetailLayout* detail);

}  // namespace tavrin
