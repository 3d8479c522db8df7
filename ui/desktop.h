#pragma once
// The window seam of the Linux program: one top-level window of fixed size, its
// events (exposed, a left-button press, asked to close), its title and whether
// it stays above other windows, and a back buffer kept between paints: each
// paint draws some areas of it through the canvas and copies just those. ui/x11.cpp implements it
// on X11 with Cairo; the decisions (start-up order, the 16 ms timer, what each event does) are
// app/desktop_shell.cpp's.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/platform.h"

namespace tavrin {

struct desktopEvent {
  enum Kind { kExposed, kPress, kClose };
  Kind kind = kExposed;
  int x = 0, y = 0;  // kPress: client position, device pixels
};

struct windowSpec {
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

  // The screen's dots per inch: the desktop's Xft.dpi setting when there is
  // one, otherwise the screen's own size; 0 when neither says.
  virtual int dpi() = 0;
  // Makes and shows the window with its back buffer. "" when it is up,
  // otherwise why not, in a few words.
  virtual std::string open(const windowSpec& spec) = 0;
  // The back buffer's drawing target for the canvas, clipped to the areas
  // (device pixels); endPaint copies those areas, and nothing else, to the window.
  virtual Handle beginPaint(const std::vector<rect>& areas) = 0;
  virtual void endPaint() = 0;
  // The next event, waiting at most timeoutMs; false when none came in time.
  virtual bool next(desktopEvent& e, int timeoutMs) = 0;
  virtual void setTitle(const std::string& text) = 0;  // UTF-8
  virtual void setAbove(bool above) = 0;               // ask the window manager to keep it on top
};

}  // namespace tavrin
