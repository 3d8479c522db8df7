#pragma once
// The Linux program's window shell: the same start-up order, timer step, view,
// drawing and controls as the Windows shell (app/shell.h; what both share is
// app/shell_common.h), over the desktop seam (ui/desktop.h) instead of the
// Windows message loop.
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "exchange/exchange.h"
#include "ui/damage.h"
#include "ui/desktop.h"
#include "ui/layout.h"
#include "ui/primitives.h"
#include "ui/view.h"

namespace tavrin {

// Everything the window thread owns, made by main and passed by reference. It
// is also the window the view changes.
struct DesktopApp final : TopWindow {
  DesktopApp(Desktop& d, Exchange& ex)
      : desktop(d), exchange(ex), drawing(d.canvas(), ws), repaint(v, anim) {}
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  void setTitle(const std::string& text) override { desktop.setTitle(text); }
  void setOnTop(bool on) override { desktop.setAbove(on); }
  OnTopAnswer askOnTop(bool on) override {
    return desktop.setAbove(on) ? OnTopAnswer::Asked : OnTopAnswer::Cannot;
  }
  void invalidate() override { invalid = true; }

  Desktop& desktop;
  Exchange& exchange;
  WindowState ws;
  Drawing drawing;
  View v;
  Animation anim;
  Repaint repaint;          // what the window was last asked to show
  bool invalid = false;     // the view changed: repaint what of it is drawn differently
  bool exposed = false;     // the window lost its pixels: repaint all of it
  std::int64_t paints = 0;  // paints so far
};

// The window's icon images (_NET_WM_ICON layout), from the program's .ico.
const std::vector<std::uint32_t>& iconImages();

// main's body: scale, fonts, view, capture (startCapture), the window, then
// events and the 16 ms timer steps until the window is closed, waking only for
// the steps that can change a pixel and for the refresh (every sixth step).
// Returns the exit status: 0, or 1 when the window cannot be made (said on err).
int runDesktop(DesktopApp& app, const std::function<void()>& startCapture, std::ostream& err);

}  // namespace tavrin
