/*
 * Stands in for the windowing platform in tests by logging calls and answering them from scripted
 * fields and small tables. Creation methods take a number from next_ and file an Object under it;
 * selectObject stores such a handle in the state of one device context, and the drawing methods
 * resolve that state back through objects_ into a line of text that drawn appends to draws.
 * Painting shares update: invalidateRect grows it and beginPaint hands it out and empties it. The
 * window procedure kept by registerClassExW is what updateWindow and dispatchMessageW call, so
 * registration has to come first for messages to reach it.
 */
#include "fake_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ui/utf16.h"

namespace tavrin::testing {

// A COLORREF keeps red in its lowest byte, so the bytes are printed from low to high: 0x342D2C
// gives "#2C2D34".
std::string hex(ColorRef c) {
  // Exactly seven characters and the terminator; the masks below hold each channel to two digits,
  // which keeps the text within this size.
  char b[8];
  std::snprintf(b, sizeof b, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return b;
}

std::string utf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) {
      // Joins a surrogate pair and steps past its second unit, so the loop does not encode that
      // unit again. D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // The lead byte carries the top bits and each following byte six more. U+00E9 becomes C3 A9:
      // 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string toU16(const std::string& s) {
  return toUtf16(s);
}

namespace {
std::string box4(int l, int t, int r, int b) {
  return std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
         std::to_string(b);
}
std::string flagsHex(std::uint32_t f) {
  // "0x", at most eight digits and the terminator need 11 bytes. The digits are not padded, so
  // 0x20 prints as "0x20".
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", f);
  return b;
}
}  // namespace

std::size_t FakeWindow::count(const std::string& name) const {
  std::size_t n = 0;
  for (const auto& c : calls) n += c.name == name;
  return n;
}

std::size_t FakeWindow::creations() const {
  std::size_t n = 0;
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. Creations scripted to fail count too, because they are recorded before they
  // return 0, and so does CreateWindowExW.
  for (const auto& c : calls) n += c.name.rfind("Create", 0) == 0;
  return n;
}

// A start beyond the end skips the loop and also yields calls.size(), so the index after the last
// match can be passed in without a check.
std::size_t FakeWindow::find(const std::string& name, std::size_t from) const {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].name == name) return i;
  }
  return calls.size();
}

// The reference points into calls, so it is good only until the next recorded call or clear();
// copy the Call to keep it longer.
const Call& FakeWindow::first(const std::string& name, std::size_t from) const {
  const std::size_t i = find(name, from);
  if (i == calls.size()) {
    throw std::out_of_range("no call to " + name + " among the " + std::to_string(calls.size()) +
                            " recorded from index " + std::to_string(from));
  }
  return calls[i];
}

FakeWindow::Object FakeWindow::of(std::string kind, ColorRef colour) {
  Object o;
  o.kind = std::move(kind);
  o.colour = colour;
  return o;
}

// Handles count upwards and entries are not removed, so a number stands for one object as long as
// the fake lives. clear() leaves objects_ and dcs alone, so handles made before it still resolve
// in later drawing lines.
Handle FakeWindow::make(Object o) {
  const Handle h = next_++;
  objects_[h] = std::move(o);
  return h;
}

void FakeWindow::record(std::string name, std::vector<std::int64_t> args, std::u16string text) {
  calls.push_back({std::move(name), std::move(args), std::move(text)});
}

// Answers with a marker instead of throwing, so the mistake shows up in the drawn line. The
// default kWhiteBrush has no entry in objects_, so drawing before a brush is selected also reads
// "?brush".
std::string FakeWindow::colourOf(Handle brush) const {
  auto it = objects_.find(brush);
  if (it == objects_.end() || it->second.kind != "brush") return "?brush";
  return hex(it->second.colour);
}

// --- window state ---

int FakeWindow::setWindowTextW(Handle window, const char16_t* text) {
  record("SetWindowTextW", {static_cast<std::int64_t>(window)}, text);
  titles.emplace_back(text);
  return 1;
}

int FakeWindow::setWindowPos(Handle window, std::intptr_t insertAfter, int x, int y, int cx, int cy,
                             std::uint32_t flags) {
  record("SetWindowPos", {static_cast<std::int64_t>(window), insertAfter, x, y, cx, cy, flags});
  return 1;
}

// The second argument recorded tells whether a rectangle was given. The coordinates follow erase
// only in that case, so the entry has three or seven arguments.
int FakeWindow::invalidateRect(Handle window, const Rect* r, int erase) {
  if (r == nullptr) {
    record("InvalidateRect", {static_cast<std::int64_t>(window), 0, erase});
    update = kEverything;
    return 1;
  }
  record("InvalidateRect", {static_cast<std::int64_t>(window), 1, erase, r->l, r->t, r->r, r->b});
  if (!update) {
    update = *r;
  } else {
    // Keeps one bounding box, not a list of areas: 0,0,10,10 followed by 20,20,30,30 gives
    // 0,0,30,30, which includes pixels neither call named.
    update = Rect{std::min(update->l, r->l), std::min(update->t, r->t), std::max(update->r, r->r),
                  std::max(update->b, r->b)};
  }
  return 1;
}

void FakeWindow::drawn(Handle dc, std::string line) {
  // Looking a context up creates its default state on first use, so no earlier setup is needed.
  // The line does not name the context; memory and window drawing share draws in call order.
  if (const auto& c = dcs[dc].clip) line += " in " + box4(c->l, c->t, c->r, c->b);
  draws.push_back(std::move(line));
}

int FakeWindow::intersectClipRect(Handle dc, int l, int t, int r, int b) {
  record("IntersectClipRect", {static_cast<std::int64_t>(dc), l, t, r, b});
  auto& c = dcs[dc].clip;
  // A further clip can only narrow the current one: 0,0,100,50 cut by 20,10,200,40 leaves
  // 20,10,100,40.
  c = c ? Rect{std::max(c->l, l), std::max(c->t, t), std::min(c->r, r), std::min(c->b, b)}
        : Rect{l, t, r, b};
  return 2;  // SIMPLEREGION
}

int FakeWindow::selectClipRgn(Handle dc, Handle region) {
  record("SelectClipRgn", {static_cast<std::int64_t>(dc), static_cast<std::int64_t>(region)});
  // Clips are not stacked, so one call removes all the earlier intersections. The region handle is
  // recorded but does not affect the result.
  dcs[dc].clip.reset();
  return 1;  // NULLREGION
}

// --- painting ---

Handle FakeWindow::createCompatibleDC(Handle dc) {
  record("CreateCompatibleDC", {static_cast<std::int64_t>(dc)});
  // Checked after recording, so a test can still see the attempt when the creation is scripted to
  // fail.
  if (compatibleDCFails) return 0;
  return make(of("dc"));
}

Handle FakeWindow::createCompatibleBitmap(Handle dc, int width, int height) {
  const Handle h = make(of("bitmap"));
  record("CreateCompatibleBitmap", {static_cast<std::int64_t>(dc), width, height});
  return h;
}

Handle FakeWindow::selectObject(Handle dc, Handle obj) {
  record("SelectObject", {static_cast<std::int64_t>(dc), static_cast<std::int64_t>(obj)});
  auto& st = dcs[dc];
  // The stock handles are constants without an entry in objects_, so their kinds are named here.
  // Without this, putting back the default object returned by an earlier selection would be
  // ignored.
  std::string kind = obj == kNullPen || obj == kBlackPen ? "pen"
                     : obj == kWhiteBrush                ? "brush"
                     : obj == kSystemFont                ? "font"
                     : obj == kDefaultBitmap             ? "bitmap"
                                                         : "";
  if (auto it = objects_.find(obj); it != objects_.end()) kind = it->second.kind;
  // Points at the one field for this kind, so that selecting a font, for example, leaves the
  // brush, pen and bitmap as they were.
  Handle* slot = kind == "font"     ? &st.font
                 : kind == "brush"  ? &st.brush
                 : kind == "pen"    ? &st.pen
                 : kind == "bitmap" ? &st.bitmap
                                    : nullptr;
  // An unknown handle, or one of kind "dc", changes nothing.
  if (slot == nullptr) return 0;
  // Returned so that callers can restore it: the first brush selected into a fresh context yields
  // kWhiteBrush.
  const Handle old = *slot;
  *slot = obj;
  return old;
}

int FakeWindow::setBkMode(Handle dc, int mode) {
  record("SetBkMode", {static_cast<std::int64_t>(dc), mode});
  // The mode does not appear in drawn lines; read it through state() or from the recorded call.
  const int old = dcs[dc].bkMode;
  dcs[dc].bkMode = mode;
  return old;
}

int FakeWindow::bitBlt(Handle dst, int x, int y, int w, int h, Handle src, int sx, int sy,
                       std::uint32_t rop) {
  // Copies nothing and adds no line to draws: what was painted into the source context was already
  // described when it was drawn there.
  record("BitBlt",
         {static_cast<std::int64_t>(dst), x, y, w, h, static_cast<std::int64_t>(src), sx, sy, rop});
  return 1;
}

Handle FakeWindow::createSolidBrush(ColorRef colour) {
  const Handle h = make(of("brush", colour));
  record("CreateSolidBrush", {colour});
  return h;
}

int FakeWindow::fillRect(Handle dc, const Rect& r, Handle brush) {
  record("FillRect",
         {static_cast<std::int64_t>(dc), r.l, r.t, r.r, r.b, static_cast<std::int64_t>(brush)});
  drawn(dc, "fill " + box4(r.l, r.t, r.r, r.b) + " " + colourOf(brush));
  return 1;
}

Handle FakeWindow::getStockObject(int index) {
  record("GetStockObject", {index});
  // NULL_PEN is the one stock object handed out; other indexes get 0, which selectObject then
  // ignores.
  return index == NULL_PEN ? kNullPen : 0;
}

int FakeWindow::roundRect(Handle dc, int l, int t, int r, int b, int cw, int ch) {
  record("RoundRect", {static_cast<std::int64_t>(dc), l, t, r, b, cw, ch});
  const auto& st = dcs[dc];
  std::string line = std::string("round ").append(box4(l, t, r, b));
  line += " c";
  line += std::to_string(cw);
  // Equal corner sizes are written once, as "c14"; unequal ones show both, as "c14/10".
  if (ch != cw) {
    line += '/';
    line += std::to_string(ch);
  }
  line += ' ';
  line += colourOf(st.brush);
  // With a pen other than the null one the shape would also get an outline, so the line is marked.
  // A fresh context holds kBlackPen and is marked until the null pen is selected.
  if (st.pen != kNullPen) line += " pen?";
  drawn(dc, line);
  return 1;
}

int FakeWindow::ellipse(Handle dc, int l, int t, int r, int b) {
  record("Ellipse", {static_cast<std::int64_t>(dc), l, t, r, b});
  const auto& st = dcs[dc];
  std::string line =
      std::string("ellipse ").append(box4(l, t, r, b)).append(" ").append(colourOf(st.brush));
  if (st.pen != kNullPen) line += " pen?";
  drawn(dc, line);
  return 1;
}

Handle FakeWindow::createFontW(int height, int width, int escapement, int orientation, int weight,
                               std::uint32_t italic, std::uint32_t underline,
                               std::uint32_t strikeOut, std::uint32_t charSet,
                               std::uint32_t outPrecision, std::uint32_t clipPrecision,
                               std::uint32_t quality, std::uint32_t pitchAndFamily,
                               const char16_t* face) {
  Object o = of("font");
  // A negative height asks for a character size, so -12 with weight 600 reads "Segoe UI 12/600". A
  // positive height would show with a minus sign, which sets the two requests apart.
  o.font = utf8(face) + " " + std::to_string(-height) + "/" + std::to_string(weight);
  // Kept without its sign because getTextExtentPoint32W reports it as the text height.
  o.height = std::abs(height);
  const Handle h = make(o);
  record("CreateFontW",
         {height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
          outPrecision, clipPrecision, quality, pitchAndFamily},
         face);
  return h;
}

ColorRef FakeWindow::setTextColor(Handle dc, ColorRef colour) {
  record("SetTextColor", {static_cast<std::int64_t>(dc), colour});
  const ColorRef old = dcs[dc].textColor;
  dcs[dc].textColor = colour;
  return old;
}

int FakeWindow::setTextCharacterExtra(Handle dc, int extra) {
  record("SetTextCharacterExtra", {static_cast<std::int64_t>(dc), extra});
  const int old = dcs[dc].charExtra;
  dcs[dc].charExtra = extra;
  return old;
}

// An override must match the whole string; otherwise the width is the unit count times charWidth,
// so "KEY" is 3 * 7 = 21. The selected font and the character extra play no part.
int FakeWindow::extent(const std::u16string& s) const {
  auto it = widths.find(s);
  return it != widths.end() ? it->second : static_cast<int>(s.size()) * charWidth;
}

// Fills lines greedily and breaks only at spaces. At 7 px per unit and a width of 50, "one two
// three" gives "one two" (49) and "three", since all 13 units would need 91. Candidates are
// measured as joined strings, so an override in widths has to name the joined text to count.
std::vector<std::u16string> FakeWindow::wrap(const std::u16string& text, int width) const {
  std::vector<std::u16string> lines;
  std::u16string line;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find(u' ', i);
    if (j == std::u16string::npos) j = text.size();
    const std::u16string word = text.substr(i, j - i);
    const std::u16string joined = line.empty() ? word : line + u" " + word;
    // The check for an empty line lets a word wider than the limit stand on a line of its own,
    // uncut, with no blank line before it.
    if (!line.empty() && extent(joined) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
    // Skips the space; after the last word it moves past the end and stops the loop.
    i = j + 1;
  }
  // Empty text still yields one empty line, so its measured height is one lineHeight and not 0.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// The rectangle is required in both modes. It is recorded before measuring changes it, so calls
// keeps the box as the caller passed it.
int FakeWindow::drawTextW(Handle dc, const char16_t* text, int count, Rect* r,
                          std::uint32_t format) {
  record("DrawTextW", {static_cast<std::int64_t>(dc), count, r->l, r->t, r->r, r->b, format}, text);
  if (format & DT_CALCRECT) {
    // Measures only: the bottom goes to the end of the last wrapped line.
    const auto lines = wrap(text, r->r - r->l);
    // Two lines of 15 from a top of 100 put the bottom at 130 and return 30. Left and right stay
    // as given, and no line goes to draws.
    r->b = r->t + static_cast<int>(lines.size()) * lineHeight;
    return r->b - r->t;
  }
  const auto& st = dcs[dc];
  // The default kSystemFont is not in objects_, so text drawn before a font is selected reads
  // "?font".
  auto f = objects_.find(st.font);
  std::string line = std::string("text '") + utf8(text) + "' " + box4(r->l, r->t, r->r, r->b) +
                     " " + flagsHex(format) + " " +
                     (f == objects_.end() ? "?font" : f->second.font) + " " + hex(st.textColor);
  if (st.charExtra != 0) {
    line += " x";
    line += std::to_string(st.charExtra);
  }
  drawn(dc, line);
  return 1;
}

int FakeWindow::getTextExtentPoint32W(Handle dc, const char16_t* text, int length, int* cx,
                                      int* cy) {
  // Takes exactly length units, so the text needs no terminator. The length must be a real count:
  // the cast would turn -1 into a huge size.
  const std::u16string s(text, static_cast<std::size_t>(length));
  record("GetTextExtentPoint32W", {static_cast<std::int64_t>(dc), length}, s);
  *cx = extent(s);
  // The height is that of the font selected now, so select the font before measuring; with the
  // default font it is 0.
  auto f = objects_.find(dcs[dc].font);
  *cy = f == objects_.end() ? 0 : f->second.height;
  return 1;
}

int FakeWindow::gradientFill(Handle dc, const TriVertex* v, std::uint32_t nVertices,
                             const GradientRect* mesh, std::uint32_t nMesh, std::uint32_t mode) {
  record("GradientFill", {static_cast<std::int64_t>(dc), nVertices, nMesh, mode});
  std::string line = "gradient";
  // Describes one shape only: a single vertical rectangle running from vertex 0 to vertex 1. The
  // counts are tested first, so mesh[0] is read only when there is one mesh entry.
  if (nVertices == 2 && nMesh == 1 && mesh[0].upperLeft == 0 && mesh[0].lowerRight == 1 &&
      mode == GRADIENT_FILL_RECT_V) {
    auto colour = [](const TriVertex& t) {
      // Channels are 16 bits wide with the colour in the high byte: 0x2C00 becomes 0x2C. They are
      // packed with red lowest, the order hex expects.
      return static_cast<ColorRef>((t.red >> 8) | ((t.green >> 8) << 8) | ((t.blue >> 8) << 16));
    };
    line += std::string(" ") + box4(v[0].x, v[0].y, v[1].x, v[1].y) + " " + hex(colour(v[0])) +
            ">" + hex(colour(v[1]));
    // Only the high byte of each channel may be used, and alpha stays 0.
    for (std::uint32_t i = 0; i < 2; ++i) {
      // The mask applies to the three channels combined, so a stray low bit in one is enough. The
      // mark is added per vertex and can appear twice.
      if ((v[i].red | v[i].green | v[i].blue) & 0xFF || v[i].alpha != 0) line += " low-bits?";
    }
  } else {
    line += " unexpected-mesh";
  }
  drawn(dc, line);
  return 1;
}

// The same context handle is given out for every paint, and neither this nor endPaint resets its
// state. Fonts, brushes or clips left selected are therefore still there in the next paint.
Handle FakeWindow::beginPaint(Handle window, PaintStruct& ps) {
  record("BeginPaint", {static_cast<std::int64_t>(window)});
  ps.hdc = kPaintDC;
  // A paint nobody asked for is the system's own: all of the window.
  ps.rcPaint = update.value_or(kEverything);
  // Emptied here and not in endPaint, so an area invalidated during painting is kept for the next
  // paint.
  update.reset();
  return kPaintDC;
}

int FakeWindow::endPaint(Handle window, const PaintStruct& ps) {
  record("EndPaint", {static_cast<std::int64_t>(window), static_cast<std::int64_t>(ps.hdc)});
  return 1;
}

// --- shell ---

int FakeWindow::setProcessDPIAware() {
  record("SetProcessDPIAware", {});
  return 1;
}

Handle FakeWindow::getDC(Handle window) {
  record("GetDC", {static_cast<std::int64_t>(window)});
  // With screenDC off the caller gets 0, as when Windows has no context to give.
  return screenDC ? kScreenDC : 0;
}

int FakeWindow::getDeviceCaps(Handle dc, int index) {
  record("GetDeviceCaps", {static_cast<std::int64_t>(dc), index});
  switch (index) {
    case LOGPIXELSY:
      return dpi;
    case HORZRES:
      return screenWidth;
    case VERTRES:
      return screenHeight;
    default:
      return 0;
  }
}

int FakeWindow::releaseDC(Handle window, Handle dc) {
  record("ReleaseDC", {static_cast<std::int64_t>(window), static_cast<std::int64_t>(dc)});
  return 1;
}

Handle FakeWindow::getModuleHandleW(const char16_t* moduleName) {
  // Only whether a name was passed is recorded, as 1 or 0.
  record("GetModuleHandleW", {moduleName != nullptr});
  return kInstance;
}

Handle FakeWindow::loadCursorW(Handle instance, std::uintptr_t id) {
  record("LoadCursorW", {static_cast<std::int64_t>(instance), static_cast<std::int64_t>(id)});
  return instance == 0 && id == IDC_ARROW ? kArrow : 0;
}

Handle FakeWindow::loadIconW(Handle instance, std::uintptr_t id) {
  record("LoadIconW", {static_cast<std::int64_t>(instance), static_cast<std::int64_t>(id)});
  // With iconResource off this gives 0, and a caller can then fall back to the system icon, which
  // needs instance 0.
  if (instance == kInstance && id == 1) return iconResource ? kAppIcon : 0;
  if (instance == 0 && id == IDI_APPLICATION) return kSystemIcon;
  return 0;
}

std::uint16_t FakeWindow::registerClassExW(const WndClassEx& wc) {
  // A null class name is recorded as empty text, because a string cannot be built from a null
  // pointer.
  record("RegisterClassExW", {wc.cbSize, wc.style}, wc.lpszClassName ? wc.lpszClassName : u"");
  registered = wc;
  // Any non-zero value means success to the caller.
  return 0xC001;
}

// Grows a client area by the fixed frame: 0,0,400,300 becomes -3,-26,403,303, a window of 406 by
// 329. The style and menu flag are recorded but do not change the sizes.
int FakeWindow::adjustWindowRect(Rect& r, std::uint32_t style, int hasMenu) {
  record("AdjustWindowRect", {r.l, r.t, r.r, r.b, style, hasMenu});
  r.l -= kFrameSide;
  r.t -= kFrameTop;
  r.r += kFrameSide;
  r.b += kFrameBottom;
  return 1;
}

Handle FakeWindow::createWindowExW(std::uint32_t exStyle, const char16_t* className,
                                   const char16_t* title, std::uint32_t style, int x, int y,
                                   int width, int height, Handle parent, Handle menu,
                                   Handle instance, Handle param) {
  // A Call has one text field, so class name and title share it, joined by "|". Both must be
  // non-null.
  record("CreateWindowExW",
         {exStyle, style, x, y, width, height, static_cast<std::int64_t>(parent),
          static_cast<std::int64_t>(menu), static_cast<std::int64_t>(instance),
          static_cast<std::int64_t>(param)},
         std::u16string(className) + u"|" + title);
  // No creation messages are sent to the window procedure; a test that needs them must deliver
  // them itself.
  return windowFails ? 0 : kWindow;
}

int FakeWindow::showWindow(Handle window, int cmd) {
  record("ShowWindow", {static_cast<std::int64_t>(window), cmd});
  return 0;
}

int FakeWindow::updateWindow(Handle window) {
  record("UpdateWindow", {static_cast<std::int64_t>(window)});
  // Paints synchronously, before the call returns, and whether or not anything was invalidated;
  // with no pending area beginPaint hands out kEverything.
  if (registered.lpfnWndProc) registered.lpfnWndProc(window, WM_PAINT, 0, 0);
  return 1;
}

std::uintptr_t FakeWindow::setTimer(Handle window, std::uintptr_t id, std::uint32_t ms,
                                    Handle timerProc) {
  record("SetTimer", {static_cast<std::int64_t>(window), static_cast<std::int64_t>(id), ms,
                      static_cast<std::int64_t>(timerProc)});
  // No timer runs: a test plays a tick by queueing the message in messages.
  return id;
}

int FakeWindow::getMessageW(Msg& m, Handle window, std::uint32_t filterMin,
                            std::uint32_t filterMax) {
  record("GetMessageW", {static_cast<std::int64_t>(window), filterMin, filterMax});
  // Checked before the queue, so messages scripted after the quit stay unread.
  if (quitPosted) return 0;
  // The default 0 ends a message loop as a quit would, while -1 plays the error answer of
  // GetMessage. In both early returns m is left unchanged.
  if (messages.empty()) return endOfScript;
  m = messages.front();
  messages.pop_front();
  return 1;
}

int FakeWindow::translateMessage(const Msg& m) {
  record("TranslateMessage", {m.message});
  return 0;
}

std::intptr_t FakeWindow::dispatchMessageW(const Msg& m) {
  record("DispatchMessageW", {m.message});
  if (!registered.lpfnWndProc) return 0;
  return registered.lpfnWndProc(m.hwnd, m.message, m.wParam, m.lParam);
}

std::intptr_t FakeWindow::defWindowProcW(Handle window, std::uint32_t message,
                                         std::uintptr_t wParam, std::intptr_t lParam) {
  record("DefWindowProcW",
         {static_cast<std::int64_t>(window), message, static_cast<std::int64_t>(wParam), lParam});
  // A fixed value other than 0, so a test can tell a procedure that passes this result on from one
  // that returns 0.
  return 0x77;
}

void FakeWindow::postQuitMessage(int exitCode) {
  record("PostQuitMessage", {exitCode});
  // Makes the next getMessageW return 0. clear() does not undo it, so a fake that has quit stays
  // that way until the test resets the flag.
  quitPosted = true;
  quitCode = exitCode;
}

std::uint32_t FakeWindow::getLastError() {
  record("GetLastError", {});
  return lastError;
}

int FakeWindow::messageBoxW(Handle owner, const char16_t* text, const char16_t* caption,
                            std::uint32_t type) {
  record("MessageBoxW", {static_cast<std::int64_t>(owner), type},
         std::u16string(text) + u"|" + caption);
  // Holds the text alone, while the recorded call has "text|caption". The call returns at once, so
  // no test waits for an answer.
  messageBoxes.emplace_back(text);
  return 1;
}

}  // namespace tavrin::testing
