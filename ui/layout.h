#pragma once
// The window's picture: paint() draws the whole view into the back buffer and
// copies it to the window in one step; draw() lays out the header, key area,
// the BPM and TUNING cards, the twelve chroma bars and the detail line.
#include "ui/platform.h"
#include "ui/primitives.h"
#include "ui/view.h"

namespace tavrin {

// Client area in logical pixels.
inline constexpr int kClientWidth = 360;
inline constexpr int kClientHeight = 428;

// On a paint message: back buffer (made on the first paint), draw, one copy.
void paint(Drawing& d, Handle window, const view& v, const animation& a);

// Every element of the window, in order, onto dc.
void draw(Drawing& d, Handle dc, const view& v, const animation& a);

}  // namespace tavrin
