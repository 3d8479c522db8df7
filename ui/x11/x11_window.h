#pragma once
// The Linux window on X11 (Xlib): the desktop seam (ui/desktop.h) with its back
// buffer on Cairo, and the canvas of ui/x11/cairo_canvas.h that draws onto it.
#include <memory>
#include <string>

#include "ui/desktop.h"

namespace tavrin {

// Connects to the X display; null with why set when there is none.
std::unique_ptr<Desktop> openX11Desktop(std::string& why);

}  // namespace tavrin
