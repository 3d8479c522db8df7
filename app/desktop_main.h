#pragma once
// The Linux program's start-up once its command line says run: the X display
// (with its Cairo canvas), the exchange, the sound server's capture on a thread
// of its own, and the window shell (app/desktop_shell.h) until the window is closed.
// The program's main and the window tests' fixture both start through it, so
// the tests see the program's own start-up.
#include <functional>
#include <memory>
#include <ostream>

#include "capture/loopback.h"

namespace tavrin {

// Made after the display is open, as the capture side it names.
using MakeBackend = std::function<std::unique_ptr<LoopbackBackend>()>;

// Returns 1 (said on err) when there is no X display. Otherwise does not
// return: when the window closes the process ends at once with the shell's
// status (std::_Exit), without destroying what the capture thread still uses.
int runLinuxWindow(const MakeBackend& makeBackend, std::ostream& err);

}  // namespace tavrin
