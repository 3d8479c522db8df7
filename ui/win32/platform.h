#pragma once
// The windowing and drawing boundary: exactly the user32/gdi32/msimg32/kernel32
// operations the window uses, with the platform's argument meanings. Handles are
// opaque machine words (HWND, HDC, HFONT, HBRUSH, HGDIOBJ, HBITMAP, HICON…).
// Texts cross as zero-terminated UTF-16, converted by the caller at the call.
//
// ui/win32/gdi.cpp forwards each operation to Windows and decides nothing; tests use a
// recording fake (tests/ui/support/fake_window.h). Only the Windows wing (ui/win32/)
// and the Windows shell (app/shell.*) include it.
//
// ui/win32/gdi.cpp includes this header before <windows.h>: the constants below share
// their names with the platform's macros.
#include <cstdint>
#include <functional>
#include <memory>

#include "ui/geometry.h"
#include "ui/palette.h"

namespace tavrin {

// TRIVERTEX: each colour channel in the high byte of its 16-bit field.
struct TriVertex {
  std::int32_t x = 0, y = 0;
  std::uint16_t red = 0, green = 0, blue = 0, alpha = 0;
};

// GRADIENT_RECT: indices of the upper-left and lower-right vertices.
struct GradientRect {
  std::uint32_t upperLeft = 0, lowerRight = 1;
};

// DrawTextW flags.
inline constexpr std::uint32_t DT_CENTER = 0x1;
inline constexpr std::uint32_t DT_RIGHT = 0x2;
inline constexpr std::uint32_t DT_VCENTER = 0x4;
inline constexpr std::uint32_t DT_WORDBREAK = 0x10;
inline constexpr std::uint32_t DT_SINGLELINE = 0x20;
inline constexpr std::uint32_t DT_CALCRECT = 0x400;  // measure only: the rectangle's bottom
inline constexpr std::uint32_t DT_END_ELLIPSIS = 0x8000;

// GRADIENT_FILL_RECT_V: one colour along the top edge, the other along the bottom.
inline constexpr std::uint32_t GRADIENT_FILL_RECT_V = 1;
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
inline constexpr int TRANSPARENT = 1;  // SetBkMode
inline constexpr int NULL_PEN = 8;     // GetStockObject
inline constexpr int LOGPIXELSY = 90;  // GetDeviceCaps
inline constexpr int HORZRES = 8;      // GetDeviceCaps: the screen's width, pixels
inline constexpr int VERTRES = 10;     // GetDeviceCaps: the screen's height, pixels

// Messages the window procedure handles.
inline constexpr std::uint32_t WM_DESTROY = 2;
inline constexpr std::uint32_t WM_PAINT = 15;
inline constexpr std::uint32_t WM_ERASEBKGND = 20;
inline constexpr std::uint32_t WM_TIMER = 275;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 513;

// Window creation.
inline constexpr std::uintptr_t IDC_ARROW = 32512;        // LoadCursorW, no module
inline constexpr std::uintptr_t IDI_APPLICATION = 32512;  // LoadIconW, no module
inline constexpr int SW_SHOW = 5;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000;

inline constexpr std::uint32_t MB_ICONERROR = 0x10;  // MessageBoxW

// SetWindowPos.
inline constexpr std::intptr_t HWND_TOPMOST = -1;
inline constexpr std::intptr_t HWND_NOTOPMOST = -2;
inline constexpr std::uint32_t SWP_NOSIZE = 0x1;
inline constexpr std::uint32_t SWP_NOMOVE = 0x2;

// PAINTSTRUCT.
struct PaintStruct {
  Handle hdc = 0;
  std::int32_t fErase = 0;
  Rect rcPaint;
  std::int32_t fRestore = 0, fIncUpdate = 0;
  std::uint8_t rgbReserved[32] = {};
};

// MSG.
struct Msg {
  Handle hwnd = 0;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::uint32_t time = 0;
  Point pt;
  std::uint32_t lPrivate = 0;
};

// The window procedure as the program writes it. A WNDPROC has no room for a
// context, so the Windows side registers a trampoline that forwards to this.
using WindowProc = std::function<std::intptr_t(Handle window, std::uint32_t message,
                                               std::uintptr_t wParam, std::intptr_t lParam)>;

// WNDCLASSEXW, with the window procedure in its portable form.
struct WndClassEx {
  std::uint32_t cbSize = 80;  // sizeof(WNDCLASSEXW) on 64-bit Windows
  std::uint32_t style = 0;
  WindowProc lpfnWndProc;
  int cbClsExtra = 0, cbWndExtra = 0;
  Handle hInstance = 0, hIcon = 0, hCursor = 0, hbrBackground = 0;
  const char16_t* lpszMenuName = nullptr;
  const char16_t* lpszClassName = nullptr;
  Handle hIconSm = 0;
};

class WindowPlatform {
 public:
  virtual ~WindowPlatform() = default;

  // --- window state used by the view model ---
  virtual int setWindowTextW(Handle window, const char16_t* text) = 0;
  virtual int setWindowPos(Handle window, std::intptr_t insertAfter, int x, int y, int cx, int cy,
                           std::uint32_t flags) = 0;
  virtual int invalidateRect(Handle window, const Rect* r, int erase) = 0;

  // --- painting ---
  virtual Handle createCompatibleDC(Handle dc) = 0;
  virtual Handle createCompatibleBitmap(Handle dc, int width, int height) = 0;
  virtual Handle selectObject(Handle dc, Handle object) = 0;  // returns what it replaced
  virtual int setBkMode(Handle dc, int mode) = 0;
  virtual int bitBlt(Handle dst, int x, int y, int w, int h, Handle src, int sx, int sy,
                     std::uint32_t rop) = 0;
  virtual Handle createSolidBrush(ColorRef colour) = 0;
  virtual int fillRect(Handle dc, const Rect& r, Handle brush) = 0;
  virtual Handle getStockObject(int index) = 0;
  virtual int roundRect(Handle dc, int l, int t, int r, int b, int cw, int ch) = 0;
  virtual int ellipse(Handle dc, int l, int t, int r, int b) = 0;
  virtual Handle createFontW(int height, int width, int escapement, int orientation, int weight,
                             std::uint32_t italic, std::uint32_t underline, std::uint32_t strikeOut,
                             std::uint32_t charSet, std::uint32_t outPrecision,
                             std::uint32_t clipPrecision, std::uint32_t quality,
                             std::uint32_t pitchAndFamily, const char16_t* face) = 0;
  virtual ColorRef setTextColor(Handle dc, ColorRef colour) = 0;
  virtual int setTextCharacterExtra(Handle dc, int extra) = 0;
  virtual int drawTextW(Handle dc, const char16_t* text, int count, Rect* r,
                        std::uint32_t format) = 0;
  virtual int getTextExtentPoint32W(Handle dc, const char16_t* text, int length, int* cx,
                                    int* cy) = 0;
  virtual int gradientFill(Handle dc, const TriVertex* vertices, std::uint32_t nVertices,
                           const GradientRect* mesh, std::uint32_t nMesh, std::uint32_t mode) = 0;
  // Drawing on dc is limited to the rectangle (within any limit already set);
  // a region of 0 lifts every limit.
  virtual int intersectClipRect(Handle dc, int l, int t, int r, int b) = 0;
  virtual int selectClipRgn(Handle dc, Handle region) = 0;
  virtual Handle beginPaint(Handle window, PaintStruct& ps) = 0;  // the paint DC
  virtual int endPaint(Handle window, const PaintStruct& ps) = 0;

  // --- the shell: resolution, class, window, timer, message loop ---
  virtual int setProcessDPIAware() = 0;
  virtual Handle getDC(Handle window) = 0;  // 0: the whole screen
  virtual int getDeviceCaps(Handle dc, int index) = 0;
  virtual int releaseDC(Handle window, Handle dc) = 0;
  virtual Handle getModuleHandleW(const char16_t* moduleName) = 0;  // null: this program
  // id is a resource identifier (MAKEINTRESOURCE); instance 0 means the system's own.
  virtual Handle loadCursorW(Handle instance, std::uintptr_t id) = 0;
  virtual Handle loadIconW(Handle instance, std::uintptr_t id) = 0;
  virtual std::uint16_t registerClassExW(const WndClassEx& wc) = 0;  // class atom, 0 on failure
  virtual int adjustWindowRect(Rect& r, std::uint32_t style, int hasMenu) = 0;  // client → outer
  virtual Handle createWindowExW(std::uint32_t exStyle, const char16_t* className,
                                 const char16_t* title, std::uint32_t style, int x, int y,
                                 int width, int height, Handle parent, Handle menu, Handle instance,
                                 Handle param) = 0;
  virtual int showWindow(Handle window, int cmd) = 0;
  virtual int updateWindow(Handle window) = 0;  // paints now, through the window procedure
  // timerProc 0: the timer arrives as WM_TIMER.
  virtual std::uintptr_t setTimer(Handle window, std::uintptr_t id, std::uint32_t ms,
                                  Handle timerProc) = 0;
  virtual int getMessageW(Msg& m, Handle window, std::uint32_t filterMin,
                          std::uint32_t filterMax) = 0;  // > 0 a message, 0 quit, −1 failure
  virtual int translateMessage(const Msg& m) = 0;
  virtual std::intptr_t dispatchMessageW(const Msg& m) = 0;
  virtual std::intptr_t defWindowProcW(Handle window, std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam) = 0;
  virtual void postQuitMessage(int exitCode) = 0;
  virtual std::uint32_t getLastError() = 0;
  virtual int messageBoxW(Handle owner, const char16_t* text, const char16_t* caption,
                          std::uint32_t type) = 0;
};

// The Windows implementation (ui/win32/gdi.cpp; Windows builds only).
std::unique_ptr<WindowPlatform> makeGdiPlatform();

}  // namespace tavrin
