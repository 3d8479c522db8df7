#pragma once
// The drawing primitives: every shape and text of the window, given in logical
// pixels (the 360 × 428 layout) and scaled to device pixels by uiScale, then
// drawn through the platform's canvas (ui/canvas.h). The seven fonts are made
// once and kept for the life of the process.
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/canvas.h"
#include "ui/palette.h"
#include "ui/window_state.h"

namespace tavrin {

// Packs three channels into a COLORREF (red in the low byte).
constexpr ColorRef rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r | (g << 8) | (b << 16);
}

// Blend of two colours, t from 0 (a) to 1 (b), channel by channel, rounded.
ColorRef mix(ColorRef a, ColorRef b, double t);

// S: a logical length or coordinate in device pixels, round(v × scale).
int S(double v, double scale);

// The drawing state owned by main: the canvas and the fonts.
class Drawing {
 public:
  // The scale is read from the window state at every call: the shell sets it
  // once, before the fonts are made.
  Drawing(Canvas& c, const WindowState& w) : c_(c), w_(w) {}
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;

  Canvas& canvas() { return c_; }

  // From here on only the shapes and texts that meet one of `areas` (device
  // pixels) are drawn; null: all of them. The areas are the caller's and must
  // outlive the limit.
  void limit(const std::vector<Rect>* areas) { areas_ = areas; }
  // Whether a logical rectangle, scaled as the primitives scale it, meets the areas.
  bool meets(int x, int y, int w, int h) const { return meets(scaled(x, y, w, h)); }
  double scale() const { return w_.uiScale; }
  int S(double v) const { return tavrin::S(v, w_.uiScale); }

  // The seven fonts, one a role (FontRole); once, after uiScale is known:
  // Body     Segoe UI 13/400: status line, alternative key, cents
  // Small    Segoe UI 12/400: On top, Reset, tuning note, status detail
  // Caption  Segoe UI 12/600: captions
  // Key      Segoe UI 64/700: key name
  // Button   Segoe UI 13/600: button labels
  // Number   Consolas 30/700: tempo, "A=", reference pitch
  // Code     Consolas 16/600: Camelot code
  void makeFonts();
  void mkFontFace(FontRole role, Face face, int size, int weight);

  void fill(int x, int y, int w, int h, ColorRef colour);
  void shape(int x, int y, int w, int h, int corner, ColorRef colour, bool ellipse);
  void outlined(int x, int y, int w, int h, int corner, ColorRef outer, ColorRef inner);
  void button(int x, int y, int w, int h, std::string_view label);
  void text(int x, int y, int w, int h, std::string_view s, FontRole font, ColorRef colour,
            Align align);
  int textWidth(std::string_view s, FontRole font);  // logical px, rounded up
  // Height of s word-wrapped in a box w logical pixels wide; logical px, rounded up.
  int textHeight(std::string_view s, FontRole font, int w);
  void label(int x, int y, std::string_view caption);
  void gradientV(int x, int y, int w, int h, ColorRef top, ColorRef bottom);

 private:
  Rect scaled(int x, int y, int w, int h) const;
  bool meets(const Rect& r) const;

  Canvas& c_;
  const WindowState& w_;
  const std::vector<Rect>* areas_ = nullptr;
};

}  // namespace tavrin
