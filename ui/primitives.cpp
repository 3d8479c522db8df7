#include "ui/primitives.h"

#include <cmath>
#include <string>

#include "ui/utf16.h"

namespace tavrin {

int S(double v, double scale) {
  return static_cast<int>(std::round(v * scale));
}

ColorRef mix(ColorRef a, ColorRef b, double t) {
  auto channel = [&](int shift) {
    const double x = static_cast<double>((a >> shift) & 0xFF);
    const double y = static_cast<double>((b >> shift) & 0xFF);
    return static_cast<std::uint32_t>(std::round(x + (y - x) * t));
  };
  return rgb(channel(0), channel(8), channel(16));
}

// Each edge is scaled on its own, so equal logical sizes may differ by a device pixel.
rect Drawing::scaled(int x, int y, int w, int h) const {
  return rect{S(x), S(y), S(x + w), S(y + h)};
}

void Drawing::makeFonts() {
  fontBody = mkFontFace("Segoe UI", 13, 400);
  fontSmall = mkFontFace("Segoe UI", 12, 400);
  fontCaption = mkFontFace("Segoe UI", 12, 600);
  fontKey = mkFontFace("Segoe UI", 64, 700);
  fontButton = mkFontFace("Segoe UI", 13, 600);
  fontNumber = mkFontFace("Consolas", 30, 700);
  fontCode = mkFontFace("Consolas", 16, 600);
}

Handle Drawing::mkFontFace(std::string_view face, int size, int weight) {
  const std::u16string f = toUtf16(face);
  // Negative height: the character height in device pixels, not the cell's.
  constexpr std::uint32_t defaultCharset = 1, cleartype = 5;
  return p_.createFontW(-S(size), 0, 0, 0, weight, 0, 0, 0, defaultCharset, 0, 0, cleartype, 0,
                        f.c_str());
}

Handle Drawing::brush(ColorRef colour) {
  if (auto it = brushCache.find(colour); it != brushCache.end()) return it->second;
  const Handle b = p_.createSolidBrush(colour);
  brushCache.emplace(colour, b);
  return b;
}

void Drawing::fill(Handle dc, int x, int y, int w, int h, ColorRef colour) {
  p_.fillRect(dc, scaled(x, y, w, h), brush(colour));
}

void Drawing::shape(Handle dc, int x, int y, int w, int h, int corner, ColorRef colour,
                    bool ellipse) {
  if (w < 1 || h < 1) return;
  const Handle oldBrush = p_.selectObject(dc, brush(colour));
  const Handle oldPen = p_.selectObject(dc, p_.getStockObject(NULL_PEN));
  // With the null pen the platform leaves the right and bottom edge unpainted:
  // one more device pixel there gives the same extent as fill.
  const rect r = scaled(x, y, w, h);
  if (ellipse) {
    p_.ellipse(dc, r.l, r.t, r.r + 1, r.b + 1);
  } else {
    const int c = S(corner);
    p_.roundRect(dc, r.l, r.t, r.r + 1, r.b + 1, c, c);
  }
  p_.selectObject(dc, oldPen);
  p_.selectObject(dc, oldBrush);
}

void Drawing::outlined(Handle dc, int x, int y, int w, int h, int corner, ColorRef outer,
                       ColorRef inner) {
  shape(dc, x, y, w, h, corner, outer, false);
  shape(dc, x + 1, y + 1, w - 2, h - 2, corner - 1, inner, false);
}

void Drawing::button(Handle dc, int x, int y, int w, int h, std::string_view label) {
  outlined(dc, x, y, w, h, 7, colBorder, colCard);
  text(dc, x, y, w, h, label, fontButton, colText, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

void Drawing::text(Handle dc, int x, int y, int w, int h, std::string_view s, Handle font,
                   ColorRef colour, std::uint32_t flags) {
  p_.selectObject(dc, font);  // stays selected: every primitive selects what it needs
  p_.setTextColor(dc, colour);
  rect r = scaled(x, y, w, h);
  const std::u16string t = toUtf16(s);
  p_.drawTextW(dc, t.c_str(), -1, &r, flags);
}

int Drawing::textWidth(Handle dc, std::string_view s, Handle font) {
  const std::u16string t = toUtf16(s);
  if (t.empty()) return 0;
  p_.selectObject(dc, font);
  int cx = 0, cy = 0;
  p_.getTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &cx, &cy);
  return static_cast<int>(std::ceil(static_cast<double>(cx) / w_.uiScale));
}

void Drawing::label(Handle dc, int x, int y, std::string_view caption) {
  p_.setTextCharacterExtra(dc, S(2));
  text(dc, x, y, 200, 16, caption, fontCaption, colSubtle, DT_SINGLELINE);
  p_.setTextCharacterExtra(dc, 0);
}

void Drawing::gradientV(Handle dc, int x, int y, int w, int h, ColorRef top, ColorRef bottom) {
  // TRIVERTEX channels are 16 bits wide; the colour goes in the high byte.
  auto vertex = [](int vx, int vy, ColorRef c) {
    triVertex v;
    v.x = vx;
    v.y = vy;
    v.red = static_cast<std::uint16_t>((c & 0xFF) << 8);
    v.green = static_cast<std::uint16_t>(((c >> 8) & 0xFF) << 8);
    v.blue = static_cast<std::uint16_t>(((c >> 16) & 0xFF) << 8);
    return v;
  };
  const rect r = scaled(x, y, w, h);
  const triVertex v[2] = {vertex(r.l, r.t, top), vertex(r.r, r.b, bottom)};
  const gradientRect mesh{0, 1};
  p_.gradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

}  // namespace tavrin
