#pragma once
// The window's picture: each platform's paint draws the whole view into its back
// buffer and copies it to the window in one step; draw() lays out the header, key area,
// the BPM and TUNING cards, the twelve chroma bars and the detail line.
#include <string>

#include "ui/platform.h"
#include "ui/primitives.h"
#include "ui/view.h"

namespace tavrin {

// Client area in logical pixels.
inline constexpr int kClientWidth = 360;
inline constexpr int kClientHeight = 428;

// Every element of the window, in order, onto dc.
void draw(Drawing& d, Handle dc, const view& v, const animation& a);

// The status detail's box, in logical pixels, and the text shown in it. The box
// sits under the bars (24, 380, 312 × 44) and, when the sentence needs more
// lines, grows upward over the bar area, which stands flat while capture is
// down, but never above kDetailTopmost, just under the cards. A sentence too
// long even for that is cut after its last whole word that fits, with "…".
struct detailLayout {
  int x = 0, y = 0, w = 0, h = 0;
  std::string text;
};
inline constexpr int kDetailTopmost = 290;  // the cards end at 282
detailLayout layoutDetail(Drawing& d, Handle dc, const std::string& detail);

}  // namespace tavrin
