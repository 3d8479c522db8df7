#include "ui/win32/win32.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ui/utf16.h"

namespace tavrin {

void WinCanvas::makeFont(FontRole role, Face face, int pixels, int weight) {
  const std::u16string f = face == Face::Mono ? u"Consolas" : u"Segoe UI";
  // Negative height: the character height in device pixels, not the cell's.
  constexpr std::uint32_t defaultCharset = 1, cleartype = 5;
  fonts_[static_cast<std::size_t>(role)] = p_.createFontW(
      -pixels, 0, 0, 0, weight, 0, 0, 0, defaultCharset, 0, 0, cleartype, 0, f.c_str());
}

Handle WinCanvas::brush(ColorRef colour) {
  if (auto it = brushCache.find(colour); it != brushCache.end()) return it->second;
  const Handle b = p_.createSolidBrush(colour);
  brushCache.emplace(colour, b);
  return b;
}

void WinCanvas::fillRect(const Rect& r, ColorRef colour) {
  p_.fillRect(dc_, r, brush(colour));
}

void WinCanvas::roundRect(const Rect& r, int corner, ColorRef colour) {
  const Handle oldBrush = p_.selectObject(dc_, brush(colour));
  const Handle oldPen = p_.selectObject(dc_, p_.getStockObject(NULL_PEN));
  // With the null pen GDI leaves the right and bottom edge unpainted: one more
  // device pixel there gives the same extent as a fill.
  p_.roundRect(dc_, r.l, r.t, r.r + 1, r.b + 1, corner, corner);
  p_.selectObject(dc_, oldPen);
  p_.selectObject(dc_, oldBrush);
}

void WinCanvas::ellipse(const Rect& r, ColorRef colour) {
  const Handle oldBrush = p_.selectObject(dc_, brush(colour));
  const Handle oldPen = p_.selectObject(dc_, p_.getStockObject(NULL_PEN));
  p_.ellipse(dc_, r.l, r.t, r.r + 1, r.b + 1);
  p_.selectObject(dc_, oldPen);
  p_.selectObject(dc_, oldBrush);
}

void WinCanvas::gradientV(const Rect& r, ColorRef top, ColorRef bottom) {
  // TRIVERTEX channels are 16 bits wide; the colour goes in the high byte.
  auto vertex = [](int vx, int vy, ColorRef c) {
    TriVertex v;
    v.x = vx;
    v.y = vy;
    v.red = static_cast<std::uint16_t>((c & 0xFF) << 8);
    v.green = static_cast<std::uint16_t>(((c >> 8) & 0xFF) << 8);
    v.blue = static_cast<std::uint16_t>(((c >> 16) & 0xFF) << 8);
    return v;
  };
  const TriVertex v[2] = {vertex(r.l, r.t, top), vertex(r.r, r.b, bottom)};
  const GradientRect mesh{0, 1};
  p_.gradientFill(dc_, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

std::uint32_t drawTextFlags(Align align) {
  constexpr struct {
    Align ours;
    std::uint32_t gdi;
  } kFlags[] = {{Align::Centre, DT_CENTER},  {Align::Right, DT_RIGHT},
                {Align::Middle, DT_VCENTER}, {Align::OneLine, DT_SINGLELINE},
                {Align::Wrap, DT_WORDBREAK}, {Align::Ellipsis, DT_END_ELLIPSIS}};
  std::uint32_t flags = 0;
  for (const auto& f : kFlags) {
    if (has(align, f.ours)) flags |= f.gdi;
  }
  return flags;
}

void WinCanvas::text(const Rect& r, std::string_view s, FontRole font, ColorRef colour, Align align,
                     int extra) {
  if (extra != 0) p_.setTextCharacterExtra(dc_, extra);
  p_.selectObject(dc_, this->font(font));  // stays selected: every primitive selects what it needs
  p_.setTextColor(dc_, colour);
  Rect box = r;
  const std::u16string t = toUtf16(s);
  p_.drawTextW(dc_, t.c_str(), -1, &box, drawTextFlags(align));
  if (extra != 0) p_.setTextCharacterExtra(dc_, 0);
}

int WinCanvas::textWidth(std::string_view s, FontRole font) {
  const std::u16string t = toUtf16(s);
  if (t.empty()) return 0;
  p_.selectObject(dc_, this->font(font));
  int cx = 0, cy = 0;
  p_.getTextExtentPoint32W(dc_, t.c_str(), static_cast<int>(t.size()), &cx, &cy);
  return cx;
}

int WinCanvas::textHeight(std::string_view s, FontRole font, int width) {
  const std::u16string t = toUtf16(s);
  if (t.empty()) return 0;
  p_.selectObject(dc_, this->font(font));
  // DT_CALCRECT: DrawTextW only measures, widening nothing it can wrap.
  Rect box{0, 0, width, 0};
  p_.drawTextW(dc_, t.c_str(), -1, &box, DT_WORDBREAK | DT_CALCRECT);
  return box.b - box.t;
}

void WinTopWindow::setTitle(const std::string& text) {
  const std::u16string wide = toUtf16(text);
  p_.setWindowTextW(w_.mainWindow, wide.c_str());
}

void WinTopWindow::setOnTop(bool on) {
  p_.setWindowPos(w_.mainWindow, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                  SWP_NOSIZE | SWP_NOMOVE);
}

void WinTopWindow::invalidate() {
  if (changes_ == nullptr) {
    p_.invalidateRect(w_.mainWindow, nullptr, 0);
    return;
  }
  for (const Box& b : changes_->take()) {
    const Rect r = deviceRect(b, w_.uiScale);
    p_.invalidateRect(w_.mainWindow, &r, 0);
  }
}

void paint(WinCanvas& c, Drawing& d, Handle window, const View& v, const Animation& a) {
  WindowPlatform& p = c.platform();
  PaintStruct ps;
  const Handle dc = p.beginPaint(window, ps);
  const Handle before = c.target();  // pointed back there after the paint
  const int w = d.S(kClientWidth), h = d.S(kClientHeight);
  if (!c.backTried) {
    // The window never changes size, so one back buffer serves every paint.
    // Made once: a failed attempt is not repeated, so nothing piles up.
    c.backTried = true;
    const Handle back = p.createCompatibleDC(dc);
    const Handle bitmap = back != 0 ? p.createCompatibleBitmap(dc, w, h) : 0;
    if (bitmap != 0) {
      p.selectObject(back, bitmap);
      p.setBkMode(back, TRANSPARENT);
      c.backDC = back;
    }
  }
  // What Windows asks for: the update region's bounding box, in the client area.
  const Rect area{std::max(ps.rcPaint.l, 0), std::max(ps.rcPaint.t, 0), std::min(ps.rcPaint.r, w),
                  std::min(ps.rcPaint.b, h)};
  if (area.l >= area.r || area.t >= area.b) {
    p.endPaint(window, ps);
    return;
  }
  const std::vector<Rect> areas{area};
  if (c.backDC != 0) {
    // The back buffer keeps the rest of the picture; only the area is redrawn and copied.
    p.intersectClipRect(c.backDC, area.l, area.t, area.r, area.b);
    c.target(c.backDC);
    draw(d, v, a, areas);
    p.selectClipRgn(c.backDC, 0);
    p.bitBlt(dc, area.l, area.t, area.r - area.l, area.b - area.t, c.backDC, area.l, area.t,
             SRCCOPY);
  } else {
    // No back buffer: straight into the window (clipped to the update region by
    // Windows), which may flicker but shows all.
    p.setBkMode(dc, TRANSPARENT);
    c.target(dc);
    draw(d, v, a, areas);
  }
  // The paint's device context is Windows' only until EndPaint.
  c.target(before);
  p.endPaint(window, ps);
}

}  // namespace tavrin
