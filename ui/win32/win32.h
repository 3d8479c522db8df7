#pragma once
// The Windows side of the portable seams, written over the call-by-call GDI
// boundary (ui/win32/platform.h): the canvas as GDI draws it (onto the device
// context it is pointed at; brushes cached per colour, fonts made once, the
// null pen, DrawTextW), the window as the view changes it (title, topmost,
// repaint), and the paint message with its back buffer. Portable code: the
// recording fake proves each call natively.
#include <array>
#include <map>

#include "ui/canvas.h"
#include "ui/damage.h"
#include "ui/layout.h"
#include "ui/view.h"
#include "ui/win32/platform.h"

namespace tavrin {

class WinCanvas final : public Canvas {
 public:
  explicit WinCanvas(WindowPlatform& p) : p_(p) {}
  WinCanvas(const WinCanvas&) = delete;
  WinCanvas& operator=(const WinCanvas&) = delete;

  WindowPlatform& platform() { return p_; }

  // The device context drawn onto and measured in from here on: the back
  // buffer's (or the window's) for a paint; 0 when none.
  void target(Handle dc) { dc_ = dc; }
  Handle target() const { return dc_; }

  void makeFont(FontRole role, Face face, int pixels, int weight) override;
  void fillRect(const Rect& r, ColorRef colour) override;
  void roundRect(const Rect& r, int corner, ColorRef colour) override;
  void ellipse(const Rect& r, ColorRef colour) override;
  void gradientV(const Rect& r, ColorRef top, ColorRef bottom) override;
  void text(const Rect& r, std::string_view s, FontRole font, ColorRef colour, Align align,
            int extra) override;
  int textWidth(std::string_view s, FontRole font) override;
  int textHeight(std::string_view s, FontRole font, int width) override;

  // The font made for a role (0 until it is made).
  Handle font(FontRole role) const { return fonts_[static_cast<std::size_t>(role)]; }

  // A solid brush per colour, made on first use and kept.
  Handle brush(ColorRef colour);

  std::map<ColorRef, Handle> brushCache;
  // The back buffer: made by the first paint and kept. Tried once: when it
  // cannot be made, every paint draws straight into the window instead.
  Handle backDC = 0;
  bool backTried = false;

 private:
  WindowPlatform& p_;
  Handle dc_ = 0;
  std::array<Handle, kFontRoles> fonts_{};
};

// The main window as the view changes it. With a Repaint, a change of the view
// invalidates only the areas it touches; without, all of the client area.
class WinTopWindow final : public TopWindow {
 public:
  WinTopWindow(WindowPlatform& p, const WindowState& w, Repaint* changes = nullptr)
      : p_(p), w_(w), changes_(changes) {}
  void setTitle(const std::string& text) override;
  void setOnTop(bool on) override;
  void invalidate() override;

 private:
  WindowPlatform& p_;
  const WindowState& w_;
  Repaint* changes_;
};

// The DrawTextW flags that lay a text out as `align` says.
std::uint32_t drawTextFlags(Align align);

// On a paint message: back buffer (made on the first paint and kept), then the
// update rectangle drawn into it, clipped, and copied to the window. The canvas
// draws onto the back buffer (or the window) for the paint, and is pointed back
// at its former target after it.
void paint(WinCanvas& c, Drawing& d, Handle window, const View& v, const Animation& a);

}  // namespace tavrin
