#pragma once
// The Windows window shell: start-up in its fixed order, the window procedure
// and the timer step. Portable: it talks to the window system only through
// WindowPlatform, so tests drive it with a recording fake. What it shares with
// the Linux shell is app/shell_common.h.
#include <cstdint>
#include <functional>

#include "app/shell_common.h"
#include "exchange/exchange.h"
#include "ui/layout.h"
#include "ui/primitives.h"
#include "ui/view.h"
#include "ui/win32/platform.h"
#include "ui/win32/win32.h"

namespace tavrin {

inline constexpr const char* kClassName = "TavrinWindow";
// A caption with system menu and minimise box, and no sizing border: the window
// keeps its size, so the back buffer is made once.
inline constexpr std::uint32_t kWindowStyle =
    WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
static_assert(kWindowStyle == 0x02CA0000);
inline constexpr std::uintptr_t kTimerId = 1;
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
  WindowState ws;
  WinCanvas canvas;
  View v;
  Animation anim;
  Repaint repaint;  // what the window was last asked to show
  WinTopWindow top;
  Drawing drawing;
};

// Asks the screen for its vertical resolution and size; leaves uiScale at 1
// when it cannot, and bounds it (boundScale) by the screen.
void deriveScale(WindowPlatform& p, WindowState& ws);

// The window procedure.
std::intptr_t wndProc(App& app, Handle window, std::uint32_t message, std::uintptr_t wParam,
                      std::intptr_t lParam);

// main's body: scale, fonts, view, capture (startCapture), class, window, timer,
// and the message loop until the window is closed. Returns the exit status: 0,
// or 1 when the window cannot be made (said in a message box).
int runMain(App& app, const std::function<void()>& startCapture);

}  // namespace tavrin
