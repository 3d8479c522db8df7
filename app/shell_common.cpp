/*
 * Turns a screen's dpi into a scale, bounds that by the available area, and sizes the client
 * rectangle from the result.
 */
#include "app/shell_common.h"

#include <algorithm>

#include "ui/layout.h"
#include "ui/primitives.h"

namespace tavrin {

double scaleFromDpi(int dpi) {
  return dpi > 0 ? static_cast<double>(dpi) / 96.0 : 1.0;
}

double boundScale(double scale, int areaW, int areaH) {
  if (!(scale > 1)) return 1;  // below 1, or no number at all
  if (areaW > 0 && areaH > 0) {
    // The tighter side wins: 1366 × 768 gives min(3.75, 1.68), so scale 2 drops to about 1.68.
    const double fit = std::min(static_cast<double>(areaW - kFrameRoomWide) / kClientWidth,
                                static_cast<double>(areaH - kFrameRoomHigh) / kClientHeight);
    if (fit < scale) scale = fit;
  }
  // An area smaller than the frame room makes fit negative, hence this second floor.
  return scale < 1 ? 1 : scale;
}

Rect clientRect(double uiScale) {
  return Rect{0, 0, S(kClientWidth, uiScale), S(kClientHeight, uiScale)};
}

}  // namespace tavrin
