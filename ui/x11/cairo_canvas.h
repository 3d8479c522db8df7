#pragma once
// The Linux drawing: Cairo for the shapes, Pango for the text, with the faces
// fontconfig finds closest to the Windows program's (Segoe UI: a proportional
// sans; Consolas: a monospace). The window itself is ui/x11/x11_window.h; only
// the files of ui/x11/ include Xlib, Cairo or Pango.
#include <memory>
#include <string>
#include <vector>

#include "ui/canvas.h"

// Cairo's drawing context, as cairo.h declares it.
typedef struct _cairo cairo_t;

namespace tavrin {

// The canvas on Cairo and Pango. It draws onto the Cairo context it was last
// pointed at (an off-screen image's, the window's back buffer's); measuring
// needs none, and drawing without one draws nothing. With clipText false, text
// is not clipped to its box (to see whether it would spill). A one-line text the
// layout ends with "…" is drawn narrower where that makes it fit whole
// (ui/x11/narrow_text.h). `cut`, when given, counts the texts still cut.
class CairoCanvas : public Canvas {
 public:
  // The context drawn onto from here on; the canvas does not own it.
  virtual void drawOnto(cairo_t* target) = 0;
};
std::unique_ptr<CairoCanvas> makeCairoCanvas(bool clipText = true, int* cut = nullptr);

// The family fontconfig resolves a face to ("DejaVu Sans" on a stock Debian).
std::string faceFamily(Face face);

// An off-screen image drawn by the same Cairo code as the window's back buffer.
class OffscreenImage {
 public:
  virtual ~OffscreenImage() = default;
  // Points c at this image: it draws onto all of it from here on.
  virtual void target(CairoCanvas& c) = 0;
  // Points c at this image clipped to the areas (device pixels) until endPaint,
  // as the window's back buffer is for a paint of some areas.
  virtual void beginPaint(CairoCanvas& c, const std::vector<Rect>& areas) = 0;
  virtual void endPaint() = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual ColorRef at(int x, int y) = 0;  // the pixel, as a COLORREF
  virtual bool savePng(const std::string& path) = 0;
};
// Null when Cairo cannot make it.
std::unique_ptr<OffscreenImage> makeOffscreenImage(int width, int height);

}  // namespace tavrin
