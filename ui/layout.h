#pragma once
// The window's picture: each platform's paint draws the whole view into its back
// buffer and copies it to the window in one step; draw() lays out the header, key area,
// the BPM and TUNING cards, the twelve chroma bars and the detail line.
#include "ui/platform.h"
#include "ui/primitives.h"
#include "ui/view.h"

namespace tavrin {

// Client area in logical pixels.
inline constexpr int kClientWidth = 360;
inline constexpr int kClientHeight = 428;

// Every element of the window, in order, onto dc.
void draw(Drawing& d, Handle dc, const view& v, const animation& a);

}  // namespace tavrin
