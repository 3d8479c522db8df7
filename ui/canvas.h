#pragma once
// The drawing seam both platforms speak: filled rectangles, rounded shapes,
// vertical gradients and text laid out in a box, in device pixels. What a
// canvas draws onto is its own business: each platform's wing points it at the
// back buffer for a paint (a device context kept inside the Windows canvas, a
// Cairo context inside the Linux one), so nothing above this seam names a
// drawing target. The primitives (ui/primitives.h) scale the layout to device
// pixels once, above this seam.
//
// Windows: ui/win32/win32.h, over the call-by-call GDI boundary
// (ui/win32/platform.h), so the recording fake proves every GDI call. Linux:
// ui/x11/cairo_canvas.h, Cairo and Pango.
#include <cstdint>
#include <string_view>

#include "ui/geometry.h"
#include "ui/palette.h"

namespace tavrin {

// How a text sits in its box, flags combined with |: left (no flag), centred or
// right; vertically centred (on one line only); on one line or word-wrapped; an
// ellipsis where it is cut.
enum class Align : std::uint32_t {
  Left = 0,
  Centre = 1u << 0,
  Right = 1u << 1,
  Middle = 1u << 2,
  OneLine = 1u << 3,
  Wrap = 1u << 4,
  Ellipsis = 1u << 5,
};
constexpr Align operator|(Align a, Align b) {
  return static_cast<Align>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
// Whether a has every flag of f.
constexpr bool has(Align a, Align f) {
  return (static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(f)) ==
         static_cast<std::uint32_t>(f);
}

// The two faces of the window: a proportional sans (Segoe UI on Windows) and a
// monospace for numbers (Consolas on Windows).
enum class Face { Sans, Mono };

// The window's seven fonts, by what each is for.
enum class FontRole { Body, Small, Caption, Key, Button, Number, Code };
inline constexpr int kFontRoles = 7;

class Canvas {
 public:
  virtual ~Canvas() = default;

  // The font of a role: characters (not lines) `pixels` device pixels tall, at
  // a weight from 100 to 900 (400 regular, 700 bold). Made once, kept for the run.
  virtual void makeFont(FontRole role, Face face, int pixels, int weight) = 0;

  // Filled shapes without an outline, covering r: left and top inclusive, right
  // and bottom exclusive.
  virtual void fillRect(const Rect& r, ColorRef colour) = 0;
  virtual void roundRect(const Rect& r, int corner, ColorRef colour) = 0;
  virtual void ellipse(const Rect& r, ColorRef colour) = 0;
  // One colour along the top edge, the other along the bottom, blended between.
  virtual void gradientV(const Rect& r, ColorRef top, ColorRef bottom) = 0;

  // UTF-8 text laid out in r as `align` says, with `extra` device pixels after
  // each character, and clipped to r.
  virtual void text(const Rect& r, std::string_view s, FontRole font, ColorRef colour, Align align,
                    int extra) = 0;
  // Width of s on one line, device pixels.
  virtual int textWidth(std::string_view s, FontRole font) = 0;
  // Height of s word-wrapped at `width` device pixels, device pixels.
  virtual int textHeight(std::string_view s, FontRole font, int width) = 0;
};

}  // namespace tavrin
