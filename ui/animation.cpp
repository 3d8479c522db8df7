#include "ui/view.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

double approach(double& shown, double target, double fraction) {
  const double d = target - shown;
  // Snap the last fraction of a step so a bar comes to rest exactly on its target.
  if (std::fabs(d) < 0.0005) {
    shown = target;
  } else {
    shown = shown + fraction * d;
  }
  return std::fabs(d);
}

bool animate(Animation& a, const View& v) {
  double moved = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    moved = std::max(moved, approach(a.shownChroma[i], v.normChroma[i], 0.2));
  }
  return moved > 0.0015;
}

bool atRest(const Animation& a, const View& v) {
  return a.shownChroma == v.normChroma;
}

}  // namespace tavrin
