#pragma once
// The window shell: start-up in its fixed order, the window procedure and the
// timer step. Portable: it talks to the window system only through
// WindowPlatform, so tests drive it with a recording fake.
#include <cstdint>
#include <functional>

#include "exchange/exchange.h"
#include "ui/layout.h"
#include "ui/platform.h"
#include "ui/primitives.h"
#include "ui/view.h"
#include "ui/win32/win32.h"

namespace tavrin {

inline constexpr const char* kClassName = "TavrinWindow";
inline constexpr const char* kWindowTitle = "Tavrin";
// A caption with system menu and minimise box, and no sizing border: the window
// keeps its size, so the back buffer is made once.
inline constexpr std::uint32_t kWindowStyle =
    WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
static_assert(kWindowStyle == 0x02CA0000);
inline constexpr std::uintptr_t kTimerId = 1;
inline constexpr std::uint32_t kTimerMs = 16;
inline constexpr std::int64_t kRefreshEvery = 6;  // timer messages per refresh, ~96 ms
inline constexpr std::uintptr_t kIconResource = 1;

// Everything the window thread owns, made by main and passed by reference.
struct App {
  App(WindowPlatform& p, Exchange& ex)
      : platform(p),
        exchange(ex),
        canvas(p),
        repaint(v, anim),
        top(p, ws, &repaint),
        drawing(canvas, ws) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  WindowPlatform& platform;
  Exchange& exchange;
  windowState ws;
  WinCanvas canvas;
  view v;
  animation anim;
  Repaint repaint;  // what the window was last asked to show
  WinTopWindow top;
  Drawing drawing;
};

// uiScale for a screen of dpi dots per inch; 1 when the answer is no use.
double scaleFromDpi(int dpi);

// Room a window manager's or Windows' frame may take around the client area,
// device pixels: the client is kept this much smaller than the screen.
inline constexpr int kFrameRoomWide = 16, kFrameRoomHigh = 48;
// A scale the window can be shown at: at least 1 (smaller text is not
// readable), and at most what lets the client area and its frame fit an area
// of areaW × areaH device pixels (the screen's work area; 0 when unknown: no
// upper bound). Where even scale 1 does not fit, 1.
double boundScale(double scale, int areaW, int areaH);

// Asks the screen for its vertical resolution and size; leaves uiScale at 1
// when it cannot, and bounds it (boundScale) by the screen.
void deriveScale(WindowPlatform& p, windowState& ws);

// The client rectangle in device pixels at a scale: (0, 0) to round(360 s), round(428 s).
rect clientRect(double uiScale);

// One timer step: the count goes up, every sixth step refreshes, every step
// glides, the refresh first. True when the window needs a repaint.
template <class Tick, class Animate>
bool timerStep(std::int64_t& timerCount, Tick&& tick, Animate&& animate) {
  ++timerCount;
  const bool changed = timerCount % kRefreshEvery == 0 && tick();
  const bool moved = animate();
  return changed || moved;
}

// Timer steps from timerCount to the next one that can change anything: the
// very next while a bar glides; at rest, the next refresh, since every glide
// step before it would leave the bars where they are.
constexpr std::int64_t stepsToNext(std::int64_t timerCount, bool atRest) {
  return atRest ? kRefreshEvery - timerCount % kRefreshEvery : 1;
}

// The window procedure.
std::intptr_t wndProc(App& app, Handle window, std::uint32_t message, std::uintptr_t wParam,
                      std::intptr_t lParam);

// main's body: scale, fonts, view, capture (startCapture), class, window, timer,
// and the message loop until the window is closed. Returns the exit status: 0,
// or 1 when the window cannot be made (said in a message box).
int runMain(App& app, const std::function<void()>& startCapture);

}  // namespace tavrin
