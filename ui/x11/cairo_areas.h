#pragma once
// Clipping a Cairo context to some areas (device pixels), as the window's back
// buffer and the off-screen image are for a paint of those areas. Internal to
// ui/x11/.
#include <vector>

#include <cairo.h>

#include "ui/geometry.h"

namespace tavrin {

// Adds the areas to c's path.
inline void addAreas(cairo_t* c, const std::vector<Rect>& areas) {
  for (const Rect& r : areas) cairo_rectangle(c, r.l, r.t, r.r - r.l, r.b - r.t);
}

// Limits drawing on c to the areas until unclip().
inline void clipTo(cairo_t* c, const std::vector<Rect>& areas) {
  cairo_save(c);
  addAreas(c, areas);
  cairo_clip(c);
}
inline void unclip(cairo_t* c) {
  cairo_restore(c);
}

}  // namespace tavrin
