#pragma once
// What a real canvas must show of bars held at full height under the longest
// "No audio" advice, read back in pixels: nothing of a bar inside the box, every
// bar drawn dimmed above it, the gap over the box plain background (no bar runs
// on under the box), no bar in its live colours, and the advice's ink in the box.
// `count(x, y, w, h, colour, tolerance)` counts the device pixels of a logical
// rectangle within `tolerance` of a colour, on whatever canvas drew them.
#include <gtest/gtest.h>

#include <string>

#include "ui/layout.h"
#include "ui/palette.h"
#include "ui/primitives.h"
#include "ui/support/listening_view.h"
#include "ui/view.h"

namespace tavrin::testing {

// A listening view with every bar held at full height under "No audio" and the
// longest advice: a long server error followed by `advice`.
inline void holdBarsUnderTheLongestAdvice(View& v, Animation& a, const char* advice) {
  fillListeningView(v, a);
  a.shownChroma.fill(1.0);
  v.statusLine = "No audio";
  v.statusColor = colWarn;
  v.statusDetail =
      "Can't hear the PC's audio output (Connecting to the sound server at "
      "unix:/run/user/1000/pulse/native (Connection refused) failed (0x88890004) \u2014 "
      "retrying\u2026). " +
      std::string(advice);
}

template <typename Count>
void expectHeldBarsClearOfTheAdvice(const Drawing& d, const DetailLayout& det, Count count) {
  const ColorRef held = mix(colBackground, colBarTop, 0.38);
  const ColorRef heldBottom = mix(colBackground, colBarBottom, 0.38);
  int barPixels = 0;
  for (int i = 0; i < 12; ++i) {
    const Box col = barColumn(i);
    // In the box: nothing of a bar, live or held.
    for (const ColorRef k : {held, heldBottom, colBarTop, colBarBottom}) {
      barPixels += count(col.left + 2, det.y, col.width - 4, det.h, k, 6);
    }
    // Above it: the bar, dimmed.
    EXPECT_GT(count(col.left + 2, kBarBase - kBarMax, col.width - 4, det.y - (kBarBase - kBarMax),
                    held, 40),
              0)
        << "bar " << i;
    // The gap over the box: background only, so no bar runs on under the box.
    EXPECT_EQ(count(col.left, det.y - kBarGap, col.width, kBarGap, colBackground, 0),
              (d.S(col.left + col.width) - d.S(col.left)) * (d.S(det.y) - d.S(det.y - kBarGap)))
        << "bar " << i << " stops above the box";
    EXPECT_EQ(count(col.left, kBarBase - kBarMax, col.width, kBarMax, colBarTop, 6), 0)
        << "bar " << i << " not live";
  }
  EXPECT_EQ(barPixels, 0);
  EXPECT_GT(count(det.x, det.y, det.w, det.h, colWarn, 60), 100) << "the advice's ink";
}

}  // namespace tavrin::testing
