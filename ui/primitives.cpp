/*
 * Turns shapes and texts given in logical pixels into canvas calls in device pixels. A drawing
 * call scales its rectangle, tests it against the areas set by limit(), and goes on to the canvas
 * if they meet. Measuring runs the other way: the canvas answers in device pixels and the result
 * is divided by uiScale. Fonts use the same scale, so it must be set before makeFonts().
 */
#include "ui/primitives.h"

#include <cmath>

namespace tavrin {

int S(double v, double scale) {
  return static_cast<int>(std::round(v * scale));
}

ColorRef mix(ColorRef a, ColorRef b, double t) {
  auto channel = [&](int shift) {
    const double x = static_cast<double>((a >> shift) & 0xFF);
    const double y = static_cast<double>((b >> shift) & 0xFF);
    // With t within 0 to 1 the result stays between x and y, so it fits its byte: 10 to 20 at 0.25
    // gives 12.5, rounded to 13.
    return static_cast<std::uint32_t>(std::round(x + (y - x) * t));
  };
  return rgb(channel(0), channel(8), channel(16));
}

// Each edge is scaled on its own, so equal logical sizes may differ by a device pixel.
Rect Drawing::scaled(int x, int y, int w, int h) const {
  // The far edge is S(x + w), not S(x) + S(w), so neighbours share an edge: at scale 1.25,
  // one-wide boxes at 0 and 1 become 0 to 1 and 1 to 3.
  return Rect{S(x), S(y), S(x + w), S(y + h)};
}

bool Drawing::meets(const Rect& r) const {
  // Null means no limit; an empty list lets nothing through.
  if (areas_ == nullptr) return true;
  for (const Rect& a : *areas_) {
    // Strict comparisons: rectangles that merely touch along an edge don't meet.
    if (r.l < a.r && a.l < r.r && r.t < a.b && a.t < r.b) return true;
  }
  return false;
}

void Drawing::makeFonts() {
  mkFontFace(FontRole::Body, Face::Sans, 13, 400);
  mkFontFace(FontRole::Small, Face::Sans, 12, 400);
  mkFontFace(FontRole::Caption, Face::Sans, 12, 600);
  mkFontFace(FontRole::Key, Face::Sans, 64, 700);
  mkFontFace(FontRole::Button, Face::Sans, 13, 600);
  mkFontFace(FontRole::Number, Face::Mono, 30, 700);
  mkFontFace(FontRole::Code, Face::Mono, 16, 600);
}

void Drawing::mkFontFace(FontRole role, Face face, int size, int weight) {
  c_.makeFont(role, face, S(size), weight);
}

void Drawing::fill(int x, int y, int w, int h, ColorRef colour) {
  const Rect r = scaled(x, y, w, h);
  if (meets(r)) c_.fillRect(r, colour);
}

void Drawing::shape(int x, int y, int w, int h, int corner, ColorRef colour, bool ellipse) {
  // outlined() can ask for an empty inner shape: an outline 2 wide leaves 0.
  if (w < 1 || h < 1) return;
  const Rect r = scaled(x, y, w, h);
  if (!meets(r)) return;
  if (ellipse) {
    c_.ellipse(r, colour);
  } else {
    c_.roundRect(r, S(corner), colour);
  }
}

void Drawing::outlined(int x, int y, int w, int h, int corner, ColorRef outer, ColorRef inner) {
  shape(x, y, w, h, corner, outer, false);
  // Painted second, over the outer shape, so that one logical pixel of it remains as the border.
  shape(x + 1, y + 1, w - 2, h - 2, corner - 1, inner, false);
}

void Drawing::button(int x, int y, int w, int h, std::string_view label) {
  outlined(x, y, w, h, 7, colBorder, colCard);
  text(x, y, w, h, label, FontRole::Button, colText,
       Align::OneLine | Align::Middle | Align::Centre);
}

void Drawing::text(int x, int y, int w, int h, std::string_view s, FontRole font, ColorRef colour,
                   Align align) {
  const Rect r = scaled(x, y, w, h);
  if (meets(r)) c_.text(r, s, font, colour, align, 0);
}

int Drawing::textWidth(std::string_view s, FontRole font) {
  if (s.empty()) return 0;
  const int cx = c_.textWidth(s, font);
  // Rounded up so a box of this width still holds the text: 101 device pixels at scale 1.5 give
  // 68, not 67.
  return static_cast<int>(std::ceil(static_cast<double>(cx) / w_.uiScale));
}

int Drawing::textHeight(std::string_view s, FontRole font, int w) {
  if (s.empty()) return 0;
  const int cy = c_.textHeight(s, font, S(w));
  return static_cast<int>(std::ceil(static_cast<double>(cy) / w_.uiScale));
}

void Drawing::label(int x, int y, std::string_view caption) {
  // Captions are spaced out by two logical pixels a character.
  const Rect r = scaled(x, y, 200, 16);
  if (meets(r)) c_.text(r, caption, FontRole::Caption, colSubtle, Align::OneLine, S(2));
}

void Drawing::gradientV(int x, int y, int w, int h, ColorRef top, ColorRef bottom) {
  const Rect r = scaled(x, y, w, h);
  if (meets(r)) c_.gradientV(r, top, bottom);
}

}  // namespace tavrin
