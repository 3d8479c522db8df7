#pragma once
// The window seam of the Linux program: one top-level window of fixed size, its
// events (exposed, a left-button press, asked to close), its title and whether
// it stays above other windows, and a back buffer kept between paints, with the
// canvas that draws onto it: each paint draws some areas of it and copies just
// those. ui/x11/x11_window.cpp implements it on X11 with Cairo; the decisions
// (start-up order, the 16 ms timer, what each event does) are
// app/desktop_shell.cpp's.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/geometry.h"

namespace tavrin {

struct DesktopEvent {
  // AboveChanged: the window manager set or cleared the window's stay-above state.
  enum Kind { Exposed, Press, Close, AboveChanged };
  Kind kind = Exposed;
  int x = 0, y = 0;  // Press: client position, device pixels; AboveChanged: x 1 above, 0 not
};

struct WindowSpec {
  int width = 0, height = 0;  // client area, device pixels; the window keeps this size
  std::string title;          // UTF-8
  std::string instance;       // WM_CLASS instance ("tavrin") and class ("Tavrin")
  std::string className;
  // _NET_WM_ICON: width, height, then 0xAARRGGBB pixels from the top row, per image.
  std::vector<std::uint32_t> icon;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The dots per inch the desktop asks applications to draw at: its Xft.dpi
  // setting; 0 when it sets none (then, as toolkits do, 96 is meant, whatever
  // the screen's physical size). Settings beyond 10^6 read as 10^6.
  virtual int dpi() = 0;
  // The screen's work area (without panels), device pixels; 0 × 0 when unknown.
  virtual void workArea(int& width, int& height) = 0;
  // Makes and shows the window with its back buffer. "" when it is up,
  // otherwise why not, in a few words.
  virtual std::string open(const WindowSpec& spec) = 0;
  // The canvas that draws onto the window's back buffer. It is made with the
  // desktop, so its fonts can be made (and texts measured) before the window opens.
  virtual Canvas& canvas() = 0;
  // From here the canvas draws onto the back buffer clipped to the areas
  // (device pixels); endPaint copies those areas, and nothing else, to the window.
  virtual void beginPaint(const std::vector<Rect>& areas) = 0;
  virtual void endPaint() = 0;
  // The next event, waiting at most timeoutMs; false when none came in time.
  virtual bool next(DesktopEvent& e, int timeoutMs) = 0;
  virtual void setTitle(const std::string& text) = 0;  // UTF-8
  // Asks the window manager to keep the window on top (or not); false, asking
  // nothing, when no window manager that can is running. The state it sets
  // comes back as an AboveChanged event.
  virtual bool setAbove(bool above) = 0;
};

}  // namespace tavrin
