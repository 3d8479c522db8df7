// The window boundary on Windows: each operation forwards to user32, gdi32 or
// msimg32 and converts records and texts at the call. Nothing is decided here.
#include "ui/win32/platform.h"

// <windows.h> after our own header: its macros share names with our constants.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace tavrin {
namespace {

// wide() reinterprets text pointers without converting, which works only while both character
// types have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows texts are UTF-16");
// registerClassExW() passes the caller's cbSize through unchanged, so the 64-bit size of the
// record is pinned here; 32-bit builds, with smaller pointers, skip the check.
static_assert(sizeof(WNDCLASSEXW) == 80 || sizeof(void*) == 4);

// as() and handle() change the type of a handle, not its value, and move no ownership.
template <class T>
T as(Handle h) {
  return reinterpret_cast<T>(h);
}
template <class T>
Handle handle(T p) {
  return reinterpret_cast<Handle>(p);
}
// A null pointer stays null, which matters where null has a meaning of its own, as for a module
// name or a menu name.
const wchar_t* wide(const char16_t* s) {
  return reinterpret_cast<const wchar_t*>(s);
}

RECT toRECT(const Rect& r) {
  return RECT{r.l, r.t, r.r, r.b};
}
// LONG has 32 bits on Windows, so these casts lose nothing.
Rect fromRECT(const RECT& r) {
  return Rect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
              static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
}

MSG toMSG(const Msg& m) {
  MSG x{};
  x.hwnd = as<HWND>(m.hwnd);
  x.message = m.message;
  x.wParam = m.wParam;
  x.lParam = m.lParam;
  x.time = m.time;
  x.pt = POINT{m.pt.x, m.pt.y};
  return x;
}

// Rebuilds the record that beginPaint() took apart. The reserved bytes belong to the system and go
// back to EndPaint as they came.
PAINTSTRUCT toPAINTSTRUCT(const PaintStruct& p) {
  PAINTSTRUCT x{};
  x.hdc = as<HDC>(p.hdc);
  x.fErase = p.fErase;
  x.rcPaint = toRECT(p.rcPaint);
  x.fRestore = p.fRestore;
  x.fIncUpdate = p.fIncUpdate;
  for (int i = 0; i < 32; ++i) x.rgbReserved[i] = p.rgbReserved[i];
  return x;
}

// A WNDPROC carries no context: the class registered here forwards every
// message to the program's own window procedure, kept for that purpose alone.
WindowProc registeredProc;

// Has the exact signature and calling convention Windows needs. It also receives the messages sent
// while CreateWindowExW is still running, so registeredProc has to be set before a window is
// created.
LRESULT CALLBACK trampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // With no procedure stored, a message gets the default handling instead of a call through an
  // empty one.
  if (!registeredProc) return DefWindowProcW(window, message, wParam, lParam);
  return registeredProc(handle(window), message, wParam, lParam);
}

// Has no fields: what outlives a call is registeredProc, which all instances share, so registering
// a second class also redirects the messages of the first. Results come back as Windows gives
// them, and callers must check for zero or null themselves.
class Gdi final : public WindowPlatform {
 public:
  int setWindowTextW(Handle window, const char16_t* text) override {
    return SetWindowTextW(as<HWND>(window), wide(text));
  }
  int setWindowPos(Handle window, std::intptr_t insertAfter, int x, int y, int cx, int cy,
                   std::uint32_t flags) override {
    // insertAfter is an integer because it may be a special value such as HWND_TOPMOST, which is
    // -1, as well as a window handle.
    return SetWindowPos(as<HWND>(window), reinterpret_cast<HWND>(insertAfter), x, y, cx, cy, flags);
  }
  int invalidateRect(Handle window, const Rect* r, int erase) override {
    // Null asks for the whole client area and must be caught before r is dereferenced below.
    if (r == nullptr) return InvalidateRect(as<HWND>(window), nullptr, erase);
    const RECT x = toRECT(*r);
    return InvalidateRect(as<HWND>(window), &x, erase);
  }

  // A new memory DC starts with a 1 × 1 monochrome bitmap, so a larger one must be selected before
  // drawing into it.
  Handle createCompatibleDC(Handle dc) override { return handle(CreateCompatibleDC(as<HDC>(dc))); }
  Handle createCompatibleBitmap(Handle dc, int width, int height) override {
    // The bitmap takes its colour format from dc. Pass the window's DC: a fresh memory DC would
    // give a monochrome bitmap.
    return handle(CreateCompatibleBitmap(as<HDC>(dc), width, height));
  }
  Handle selectObject(Handle dc, Handle object) override {
    // Returns the object that was selected before; the caller needs it to restore the DC.
    return handle(SelectObject(as<HDC>(dc), as<HGDIOBJ>(object)));
  }
  int setBkMode(Handle dc, int mode) override { return SetBkMode(as<HDC>(dc), mode); }
  int bitBlt(Handle dst, int x, int y, int w, int h, Handle src, int sx, int sy,
             std::uint32_t rop) override {
    return BitBlt(as<HDC>(dst), x, y, w, h, as<HDC>(src), sx, sy, rop);
  }
  Handle createSolidBrush(ColorRef colour) override { return handle(CreateSolidBrush(colour)); }
  int fillRect(Handle dc, const Rect& r, Handle brush) override {
    const RECT x = toRECT(r);
    // FillRect leaves out the right and bottom edges, so rectangles that share an edge don't
    // overlap.
    return FillRect(as<HDC>(dc), &x, as<HBRUSH>(brush));
  }
  Handle getStockObject(int index) override { return handle(GetStockObject(index)); }
  int roundRect(Handle dc, int l, int t, int r, int b, int cw, int ch) override {
    // cw and ch are the full width and height of the corner ellipse, so a radius of 7 needs 14.
    // The DC's current pen and brush do the drawing, as they do for ellipse().
    return RoundRect(as<HDC>(dc), l, t, r, b, cw, ch);
  }
  int ellipse(Handle dc, int l, int t, int r, int b) override {
    return Ellipse(as<HDC>(dc), l, t, r, b);
  }
  Handle createFontW(int height, int width, int escapement, int orientation, int weight,
                     std::uint32_t italic, std::uint32_t underline, std::uint32_t strikeOut,
                     std::uint32_t charSet, std::uint32_t outPrecision, std::uint32_t clipPrecision,
                     std::uint32_t quality, std::uint32_t pitchAndFamily,
                     const char16_t* face) override {
    // The sign of height matters: negative asks for a character height, positive for a cell height
    // that includes internal leading.
    return handle(CreateFontW(height, width, escapement, orientation, weight, italic, underline,
                              strikeOut, charSet, outPrecision, clipPrecision, quality,
                              pitchAndFamily, wide(face)));
  }
  ColorRef setTextColor(Handle dc, ColorRef colour) override {
    return SetTextColor(as<HDC>(dc), colour);
  }
  int setTextCharacterExtra(Handle dc, int extra) override {
    // The spacing stays on the DC until it is set again, so it would also widen later texts; the
    // previous value is returned for restoring it.
    return SetTextCharacterExtra(as<HDC>(dc), extra);
  }
  int drawTextW(Handle dc, const char16_t* text, int count, Rect* r,
                std::uint32_t format) override {
    // The rectangle travels both ways, because with DT_CALCRECT DrawTextW writes the measured size
    // into it. r must not be null.
    RECT x = toRECT(*r);
    const int result = DrawTextW(as<HDC>(dc), wide(text), count, &x, format);
    *r = fromRECT(x);
    return result;
  }
  int getTextExtentPoint32W(Handle dc, const char16_t* text, int length, int* cx,
                            int* cy) override {
    // Zeroed first, so the copies below read defined values even if the call fails.
    SIZE size{};
    const int result = GetTextExtentPoint32W(as<HDC>(dc), wide(text), length, &size);
    *cx = size.cx;
    *cy = size.cy;
    return result;
  }
  int gradientFill(Handle dc, const TriVertex* vertices, std::uint32_t nVertices,
                   const GradientRect* mesh, std::uint32_t nMesh, std::uint32_t mode) override {
    // The records are copied field by field into the system's own types. Their order is kept,
    // because the mesh refers to vertices by index.
    std::vector<TRIVERTEX> v(nVertices);
    for (std::uint32_t i = 0; i < nVertices; ++i) {
      v[i] = TRIVERTEX{vertices[i].x,     vertices[i].y,    vertices[i].red,
                       vertices[i].green, vertices[i].blue, vertices[i].alpha};
    }
    std::vector<GRADIENT_RECT> m(nMesh);
    for (std::uint32_t i = 0; i < nMesh; ++i)
      m[i] = GRADIENT_RECT{mesh[i].upperLeft, mesh[i].lowerRight};
    return GradientFill(as<HDC>(dc), v.data(), nVertices, m.data(), nMesh, mode);
  }
  int intersectClipRect(Handle dc, int l, int t, int r, int b) override {
    // Can only shrink the current clip; selectClipRgn() with a null region removes it again.
    return IntersectClipRect(as<HDC>(dc), l, t, r, b);
  }
  int selectClipRgn(Handle dc, Handle region) override {
    return SelectClipRgn(as<HDC>(dc), as<HRGN>(region));
  }
  Handle beginPaint(Handle window, PaintStruct& ps) override {
    PAINTSTRUCT x{};
    const HDC dc = BeginPaint(as<HWND>(window), &x);
    ps.hdc = handle(x.hdc);
    ps.fErase = x.fErase;
    ps.rcPaint = fromRECT(x.rcPaint);
    ps.fRestore = x.fRestore;
    ps.fIncUpdate = x.fIncUpdate;
    // Kept so that endPaint() can hand back the complete record.
    for (int i = 0; i < 32; ++i) ps.rgbReserved[i] = x.rgbReserved[i];
    return handle(dc);
  }
  int endPaint(Handle window, const PaintStruct& ps) override {
    const PAINTSTRUCT x = toPAINTSTRUCT(ps);
    return EndPaint(as<HWND>(window), &x);
  }

  // Must run before getDeviceCaps() is asked for the DPI: a process that isn't DPI aware is told
  // 96 whatever the screen uses.
  int setProcessDPIAware() override { return SetProcessDPIAware(); }
  Handle getDC(Handle window) override { return handle(GetDC(as<HWND>(window))); }
  int getDeviceCaps(Handle dc, int index) override { return GetDeviceCaps(as<HDC>(dc), index); }
  int releaseDC(Handle window, Handle dc) override {
    // Pairs with getDC() and takes the same window that was given there.
    return ReleaseDC(as<HWND>(window), as<HDC>(dc));
  }
  Handle getModuleHandleW(const char16_t* moduleName) override {
    return handle(GetModuleHandleW(wide(moduleName)));
  }
  Handle loadCursorW(Handle instance, std::uintptr_t id) override {
    // The id is a number passed in place of a name pointer, and just its low 16 bits survive. A
    // null instance selects the system's own cursors.
    return handle(LoadCursorW(as<HINSTANCE>(instance), MAKEINTRESOURCEW(id)));
  }
  Handle loadIconW(Handle instance, std::uintptr_t id) override {
    return handle(LoadIconW(as<HINSTANCE>(instance), MAKEINTRESOURCEW(id)));
  }
  std::uint16_t registerClassExW(const WndClassEx& c) override {
    // Stored ahead of the registration, so it is in place before a window of the class can exist.
    // It stays replaced even if the registration fails.
    registeredProc = c.lpfnWndProc;
    WNDCLASSEXW x{};
    x.cbSize = c.cbSize;
    x.style = c.style;
    x.lpfnWndProc = trampoline;
    x.cbClsExtra = c.cbClsExtra;
    x.cbWndExtra = c.cbWndExtra;
    x.hInstance = as<HINSTANCE>(c.hInstance);
    x.hIcon = as<HICON>(c.hIcon);
    x.hCursor = as<HCURSOR>(c.hCursor);
    x.hbrBackground = as<HBRUSH>(c.hbrBackground);
    x.lpszMenuName = wide(c.lpszMenuName);
    x.lpszClassName = wide(c.lpszClassName);
    x.hIconSm = as<HICON>(c.hIconSm);
    return RegisterClassExW(&x);
  }
  int adjustWindowRect(Rect& r, std::uint32_t style, int hasMenu) override {
    // Client rectangle in, outer window rectangle out. With a frame, l and t of a client area at
    // 0, 0 turn negative, so the window's width is r - l, not r.
    RECT x = toRECT(r);
    const int result = AdjustWindowRect(&x, style, hasMenu);
    r = fromRECT(x);
    return result;
  }
  Handle createWindowExW(std::uint32_t exStyle, const char16_t* className, const char16_t* title,
                         std::uint32_t style, int x, int y, int width, int height, Handle parent,
                         Handle menu, Handle instance, Handle param) override {
    // Windows sends messages such as WM_CREATE before this returns, so the window procedure runs
    // before the caller has the handle.
    return handle(CreateWindowExW(exStyle, wide(className), wide(title), style, x, y, width, height,
                                  as<HWND>(parent), as<HMENU>(menu), as<HINSTANCE>(instance),
                                  as<LPVOID>(param)));
  }
  int showWindow(Handle window, int cmd) override { return ShowWindow(as<HWND>(window), cmd); }
  // Sends WM_PAINT straight to the window procedure if an area is waiting, so painting happens
  // inside this call.
  int updateWindow(Handle window) override { return UpdateWindow(as<HWND>(window)); }
  std::uintptr_t setTimer(Handle window, std::uintptr_t id, std::uint32_t ms,
                          Handle timerProc) override {
    // With a null timerProc the timer arrives as WM_TIMER through the message loop.
    return SetTimer(as<HWND>(window), id, ms, as<TIMERPROC>(timerProc));
  }
  int getMessageW(Msg& m, Handle window, std::uint32_t filterMin,
                  std::uint32_t filterMax) override {
    MSG x{};
    // The result has three cases: 0 for WM_QUIT, -1 for an error, otherwise positive. A loop that
    // tests for nonzero would go on after an error.
    const int result = GetMessageW(&x, as<HWND>(window), filterMin, filterMax);
    m.hwnd = handle(x.hwnd);
    m.message = x.message;
    m.wParam = x.wParam;
    m.lParam = x.lParam;
    m.time = x.time;
    m.pt = Point{x.pt.x, x.pt.y};
    return result;
  }
  int translateMessage(const Msg& m) override {
    const MSG x = toMSG(m);
    // Posts character messages for key presses and leaves the message itself as it was, so the
    // same m can go on to dispatchMessageW().
    return TranslateMessage(&x);
  }
  std::intptr_t dispatchMessageW(const Msg& m) override {
    const MSG x = toMSG(m);
    // Runs the window procedure through trampoline() and returns its result.
    return DispatchMessageW(&x);
  }
  std::intptr_t defWindowProcW(Handle window, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) override {
    return DefWindowProcW(as<HWND>(window), message, wParam, lParam);
  }
  // Ends the loop indirectly: getMessageW() later returns 0, after the messages already posted.
  void postQuitMessage(int exitCode) override { PostQuitMessage(exitCode); }
  // Read it straight after the failing call, since another API call may overwrite the value.
  std::uint32_t getLastError() override { return GetLastError(); }
  int messageBoxW(Handle owner, const char16_t* text, const char16_t* caption,
                  std::uint32_t type) override {
    // Runs its own message loop until closed, so the window procedure can be entered again while
    // the caller waits here.
    return MessageBoxW(as<HWND>(owner), wide(text), wide(caption), type);
  }
};

}  // namespace

// The caller owns the result.
std::unique_ptr<WindowPlatform> makeGdiPlatform() {
  return std::make_unique<Gdi>();
}

}  // namespace tavrin
