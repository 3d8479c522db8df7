#pragma once
// What the window thread keeps of its one window, whichever the platform: the
// scale it is drawn at, the platform's name for it, and where its timer stands.
// Owned by the shell and touched only on the window thread.
#include <cstdint>

#include "ui/geometry.h"

namespace tavrin {

struct WindowState {
  double uiScale = 1.0;         // the desktop's dots per inch / 96
  Handle mainWindow = 0;        // the one top-level window, as its platform names it (0: none yet)
  std::int64_t timerCount = 0;  // timer steps so far
  // Timer steps one wake-up of the timer stands for: 1 while a bar glides; at
  // rest, the steps up to the next refresh (the timer is then set that much longer).
  std::int64_t timerSteps = 1;
};

}  // namespace tavrin
