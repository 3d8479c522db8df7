#pragma once
// A recording fake of the windowing and drawing boundary. It keeps every call
// with its arguments, models what each device context has selected (font,
// brush, pen, text colour, character extra), and describes each drawing call
// with those resolved, as a readable line such as
//   "round 24,164,175,283 c14 #2C2D34"  or  "text 'KEY' 24,54,224,70 0x20 Segoe UI 12/600 #9496A0
//   x2".
// The shell side is scripted: the dots per inch, whether the icon loads, and the
// messages GetMessageW hands out; dispatched messages go to the registered
// window procedure, and UpdateWindow paints through it as Windows does.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/win32/platform.h"

namespace tavrin::testing {

struct Call {
  std::string name;                // the platform's name, e.g. "FillRect"
  std::vector<std::int64_t> args;  // integer arguments in call order (handles included)
  std::u16string text;             // text argument, if any
};

class FakeWindow : public WindowPlatform {
 public:
  // --- script ---
  int dpi = 96;                           // GetDeviceCaps(LOGPIXELSY)
  int screenWidth = 0, screenHeight = 0;  // GetDeviceCaps(HORZRES, VERTRES); 0: no answer
  bool screenDC = true;                   // GetDC(0) succeeds
  bool iconResource = true;               // LoadIconW(instance, 1) succeeds
  std::deque<Msg> messages;               // handed out by GetMessageW
  int endOfScript = 0;                    // GetMessageW's answer once the script is used up
  int charWidth = 7;                      // default text extent per UTF-16 unit, device px
  std::map<std::u16string, int> widths;   // text extent overrides, device px
  int lineHeight = 15;                    // DrawTextW line height, device px
  bool windowFails = false;               // CreateWindowExW gives no window
  bool compatibleDCFails = false;         // CreateCompatibleDC gives no context
  std::uint32_t lastError = 0x57A;        // GetLastError

  // --- record ---
  std::vector<Call> calls;
  std::vector<std::string> draws;  // resolved drawing lines (see above)
  std::vector<std::u16string> titles;
  WndClassEx registered;
  bool quitPosted = false;
  int quitCode = -1;
  std::vector<std::u16string> messageBoxes;
  // The update region's bounding box: what InvalidateRect asked for since the
  // last BeginPaint, which hands it out as rcPaint (kEverything when none).
  std::optional<Rect> update;
  static constexpr Rect kEverything{0, 0, 0x7FFF, 0x7FFF};

  // Handles handed out by the fake.
  static constexpr Handle kInstance = 0x400000;
  static constexpr Handle kWindow = 0x5000;
  static constexpr Handle kScreenDC = 0x6000;
  static constexpr Handle kPaintDC = 0x6100;
  static constexpr Handle kNullPen = 0x7008;
  // What a fresh device context has selected.
  static constexpr Handle kDefaultBitmap = 0x7004, kSystemFont = 0x7005, kWhiteBrush = 0x7006,
                          kBlackPen = 0x7007;
  static constexpr Handle kArrow = 0x7100;
  static constexpr Handle kAppIcon = 0x7200;
  static constexpr Handle kSystemIcon = 0x7300;

  // Calls named `name`.
  std::size_t count(const std::string& name) const;
  // Calls whose name starts with "Create" (platform objects made).
  std::size_t creations() const;
  // Index of the first call named `name` at or after `from`; calls.size() when none.
  std::size_t find(const std::string& name, std::size_t from = 0) const;
  // The first call named `name` at or after `from`; throws std::out_of_range (the
  // test fails, naming the call) when there is none.
  const Call& first(const std::string& name, std::size_t from = 0) const;
  void clear() {
    calls.clear();
    draws.clear();
  }

  // What a context has selected at the moment.
  struct DcState {
    Handle font = kSystemFont, brush = kWhiteBrush, pen = kBlackPen, bitmap = kDefaultBitmap;
    ColorRef textColor = 0;
    int charExtra = 0;
    int bkMode = 2;            // OPAQUE
    std::optional<Rect> clip;  // IntersectClipRect's; drawn lines end "in l,t,r,b" while set
  };
  DcState& state(Handle dc) { return dcs[dc]; }

  // --- WindowPlatform ---
  int setWindowTextW(Handle window, const char16_t* text) override;
  int setWindowPos(Handle window, std::intptr_t insertAfter, int x, int y, int cx, int cy,
                   std::uint32_t flags) override;
  int invalidateRect(Handle window, const Rect* r, int erase) override;
  Handle createCompatibleDC(Handle dc) override;
  Handle createCompatibleBitmap(Handle dc, int width, int height) override;
  Handle selectObject(Handle dc, Handle object) override;
  int setBkMode(Handle dc, int mode) override;
  int bitBlt(Handle dst, int x, int y, int w, int h, Handle src, int sx, int sy,
             std::uint32_t rop) override;
  Handle createSolidBrush(ColorRef colour) override;
  int fillRect(Handle dc, const Rect& r, Handle brush) override;
  Handle getStockObject(int index) override;
  int roundRect(Handle dc, int l, int t, int r, int b, int cw, int ch) override;
  int ellipse(Handle dc, int l, int t, int r, int b) override;
  Handle createFontW(int height, int width, int escapement, int orientation, int weight,
                     std::uint32_t italic, std::uint32_t underline, std::uint32_t strikeOut,
                     std::uint32_t charSet, std::uint32_t outPrecision, std::uint32_t clipPrecision,
                     std::uint32_t quality, std::uint32_t pitchAndFamily,
                     const char16_t* face) override;
  ColorRef setTextColor(Handle dc, ColorRef colour) override;
  int setTextCharacterExtra(Handle dc, int extra) override;
  int drawTextW(Handle dc, const char16_t* text, int count, Rect* r, std::uint32_t format) override;
  int getTextExtentPoint32W(Handle dc, const char16_t* text, int length, int* cx, int* cy) override;
  int gradientFill(Handle dc, const TriVertex* vertices, std::uint32_t nVertices,
                   const GradientRect* mesh, std::uint32_t nMesh, std::uint32_t mode) override;
  int intersectClipRect(Handle dc, int l, int t, int r, int b) override;
  int selectClipRgn(Handle dc, Handle region) override;
  Handle beginPaint(Handle window, PaintStruct& ps) override;
  int endPaint(Handle window, const PaintStruct& ps) override;

  int setProcessDPIAware() override;
  Handle getDC(Handle window) override;
  int getDeviceCaps(Handle dc, int index) override;
  int releaseDC(Handle window, Handle dc) override;
  Handle getModuleHandleW(const char16_t* moduleName) override;
  Handle loadCursorW(Handle instance, std::uintptr_t id) override;
  Handle loadIconW(Handle instance, std::uintptr_t id) override;
  std::uint16_t registerClassExW(const WndClassEx& wc) override;
  int adjustWindowRect(Rect& r, std::uint32_t style, int hasMenu) override;
  Handle createWindowExW(std::uint32_t exStyle, const char16_t* className, const char16_t* title,
                         std::uint32_t style, int x, int y, int width, int height, Handle parent,
                         Handle menu, Handle instance, Handle param) override;
  int showWindow(Handle window, int cmd) override;
  int updateWindow(Handle window) override;
  std::uintptr_t setTimer(Handle window, std::uintptr_t id, std::uint32_t ms,
                          Handle timerProc) override;
  int getMessageW(Msg& m, Handle window, std::uint32_t filterMin, std::uint32_t filterMax) override;
  int translateMessage(const Msg& m) override;
  std::intptr_t dispatchMessageW(const Msg& m) override;
  std::intptr_t defWindowProcW(Handle window, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) override;
  void postQuitMessage(int exitCode) override;
  std::uint32_t getLastError() override;
  int messageBoxW(Handle owner, const char16_t* text, const char16_t* caption,
                  std::uint32_t type) override;

  // Lines of text as DrawTextW with DT_WORDBREAK breaks it at `width` device
  // pixels, by the fake's text extents: words move whole to the next line.
  std::vector<std::u16string> wrap(const std::u16string& text, int width) const;
  int extent(const std::u16string& s) const;

  // The fake's own frame for AdjustWindowRect: a caption and thin borders.
  static constexpr int kFrameSide = 3, kFrameTop = 26, kFrameBottom = 3;

 private:
  struct Object {
    std::string kind;  // "brush", "font", "bitmap", "dc", "pen"
    ColorRef colour = 0;
    std::string font;  // "Segoe UI 13/400"
    int height = 0;
  };
  static Object of(std::string kind, ColorRef colour = 0);
  Handle make(Object o);
  void record(std::string name, std::vector<std::int64_t> args, std::u16string text = {});
  void drawn(Handle dc, std::string line);
  std::string colourOf(Handle brush) const;

  Handle next_ = 0x10000;
  std::map<Handle, Object> objects_;
  std::map<Handle, DcState> dcs;
};

// "#RRGGBB" of a COLORREF.
std::string hex(ColorRef c);
// UTF-16 to UTF-8, for readable lines and assertions.
std::string utf8(const std::u16string& s);
// UTF-8 to UTF-16, as the program converts at a platform call.
std::u16string toU16(const std::string& s);

}  // namespace tavrin::testing
