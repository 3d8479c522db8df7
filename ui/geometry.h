#pragma once
// The window's own shapes, in device pixels: a rectangle (left and top
// inclusive, right and bottom exclusive) and a point, and the opaque handle by
// which a platform names what it made (its window; in the Windows wing also a
// font, a brush, a device context). Both platforms' wings read these as they are.
#include <cstdint>

namespace tavrin {

using Handle = std::uintptr_t;

struct Rect {
  std::int32_t l = 0, t = 0, r = 0, b = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  std::int32_t x = 0, y = 0;
};

}  // namespace tavrin
