#pragma once
// The windowing and drawing boundary: exactly the user32/gdi32/msimg32/kernel32
// operations the window uses, with the platform's argument meanings. Handles are
// opaque machine words (HWND, HDC, HFONT, HBRUSH, HGDIOBJ, HBITMAP, HICON…).
// Texts cross as zero-terminated UTF-16, converted by the caller at the call.
//
// ui/gdi.cpp forwards each operation to Windows and decides nothing; tests use a
// recording fake.
#include <cstdint>

#include "ui/palette.h"

namespace tavrin {

using Handle = std::uintptr_t;

struct rect {
  std::int32_t l = 0, t = 0, r = 0, b = 0;
  friend bool operator==(const rect&, const rect&) = default;
};

struct point {
  std::int32_t x = 0, y = 0;
};

// TRIVERTEX: each colour channel in the high byte of its 16-bit field.
struct triVertex {
  std::int32_t x = 0, y = 0;
  std::uint16_t red = 0, green = 0, blue = 0, alpha = 0;
};

// GRADIENT_RECT: indices of the upper-left and lower-right vertices.
struct gradientRect {
  std::uint32_t upperLeft = 0, lowerRight = 1;
};

// DrawTextW flags.
inline constexpr std::uint32_t DT_CENTER = 0x1;
inline constexpr std::uint32_t DT_RIGHT = 0x2;
inline constexpr std::uint32_t DT_VCENTER = 0x4;
inline constexpr std::uint32_t DT_WORDBREAK = 0x10;
inline constexpr std::uint32_t DT_SINGLELINE = 0x20;
inline constexpr std::uint32_t DT_END_ELLIPSIS = 0x8000;

// SetWindowPos.
inline constexpr std::intptr_t HWND_TOPMOST = -1;
inline constexpr std::intptr_t HWND_NOTOPMOST = -2;
inline constexpr std::uint32_t SWP_NOSIZE = 0x1;
inline constexpr std::uint32_t SWP_NOMOVE = 0x2;

class WindowPlatform {
 public:
  virtual ~WindowPlatform() = default;

  // --- window state used by the view model ---
  virtual int setWindowTextW(Handle window, const char16_t* text) = 0;
  virtual int setWindowPos(Handle window, std::intptr_t insertAfter, int x, int y, int cx, int cy,
                           std::uint32_t flags) = 0;
  virtual int invalidateRect(Handle window, const rect* r, int erase) = 0;

  // --- painting ---
  virtual Handle createCompatibleDC(Handle dc) = 0;
  virtual Handle createCompatibleBitmap(Handle dc, int width, int height) = 0;
  virtual Handle selectObject(Handle dc, Handle object) = 0;  // returns what it replaced
  virtual int setBkMode(Handle dc, int mode) = 0;
  virtual int bitBlt(Handle dst, int x, int y, int w, int h, Handle src, int sx, int sy,
                     std::uint32_t rop) = 0;
  virtual Handle createSolidBrush(ColorRef colour) = 0;
  virtual int fillRect(Handle dc, const rect& r, Handle brush) = 0;
  virtual Handle getStockObject(int index) = 0;
  virtual int roundRect(Handle dc, int l, int t, int r, int b, int cw, int ch) = 0;
  virtual int ellipse(Handle dc, int l, int t, int r, int b) = 0;
  virtual Handle createFontW(int height, int width, int escapement, int orientation, int weight,
                             std::uint32_t italic, std::uint32_t underline,
                             std::uint32_t strikeOut, std::uint32_t charSet,
                             std::uint32_t outPrecision, std::uint32_t clipPrecision,
                             std::uint32_t quality, std::uint32_t pitchAndFamily,
                             const char16_t* face) = 0;
  virtual ColorRef setTextColor(Handle dc, ColorRef colour) = 0;
  virtual int setTextCharacterExtra(Handle dc, int extra) = 0;
  virtual int drawTextW(Handle dc, const char16_t* text, int count, rect* r,
                        std::uint32_t format) = 0;
  virtual int getTextExtentPoint32W(Handle dc, const char16_t* text, int length, int* cx,
                                    int* cy) = 0;
  virtual int gradientFill(Handle dc, const triVertex* vertices, std::uint32_t nVertices,
                           const gradientRect* mesh, std::uint32_t nMesh, std::uint32_t mode) = 0;
};

// Window-side state, owned by main and touched only on the window thread.
struct windowState {
  double uiScale = 1.0;    // screen dots per inch / 96
  Handle mainWindow = 0;   // the one top-level window
  std::int64_t timerCount = 0;
};

}  // namespace tavrin
