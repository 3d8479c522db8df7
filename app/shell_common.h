#pragma once
// What both window shells share, the Windows one (app/shell.h) and the Linux
// one (app/desktop_shell.h): the title, the timer and its refresh, the scale
// from the screen's resolution, the client size at a scale. Portable: no
// window system's types.
#include <cstdint>

#include "ui/geometry.h"

namespace tavrin {

inline constexpr const char* kWindowTitle = "Tavrin";
inline constexpr std::uint32_t kTimerMs = 16;
inline constexpr std::int64_t kRefreshEvery = 6;  // timer messages per refresh, ~96 ms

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

// The client rectangle in device pixels at a scale: (0, 0) to round(360 s), round(428 s).
Rect clientRect(double uiScale);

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

}  // namespace tavrin
