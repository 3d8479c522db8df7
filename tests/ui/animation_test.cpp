#include <gtest/gtest.h>

#include "ui/view.h"

namespace tavrin {
namespace {

TEST(Approach, OneStep) {
  const struct {
    double shown, target, after, movement;
  } cases[] = {
      {0, 1, 0.2, 1},
      {1, 0, 0.8, 1},  // downward glide, movement is a distance
      {0.5, 0.5, 0.5, 0},
      {0, 0.0004, 0.0004, 0.0004},  // closer than 0.0005: snaps onto the target
      {0.3, 0.2996, 0.2996, 0.3 - 0.2996},
      {0, 0.0005, 0.0001, 0.0005},  // exactly 0.0005 is not close enough to snap
  };
  for (const auto& c : cases) {
    double shown = c.shown;
    EXPECT_DOUBLE_EQ(approach(shown, c.target, 0.2), c.movement) << c.shown << "->" << c.target;
    EXPECT_DOUBLE_EQ(shown, c.after) << c.shown << "->" << c.target;
  }
}

TEST(Approach, SnapLandsExactlyOnTarget) {
  double shown = 0.70001;
  approach(shown, 0.7, 0.2);
  EXPECT_EQ(shown, 0.7);
}

// One bar jumps from 0 to 1: movements 0.8^0 … 0.8^29 (the last 0.00155) ask
// for a repaint, 0.8^30 = 0.00124 no longer does, and at the 36th message the
// movement 0.000406 is below 0.0005 and the bar snaps to 1.
TEST(Animate, GlideOfOneBar) {
  Animation a;
  View v;
  v.normChroma[4] = 1;
  const double expectShown[3] = {0.2, 0.36, 0.488};
  for (int message = 1; message <= 40; ++message) {
    SCOPED_TRACE(message);
    const bool repaint = animate(a, v);
    EXPECT_EQ(repaint, message <= 30);
    if (message <= 3) {
      EXPECT_NEAR(a.shownChroma[4], expectShown[message - 1], 1e-12);
    }
    if (message == 35) {
      EXPECT_LT(a.shownChroma[4], 1.0);
    }
    if (message >= 36) {
      EXPECT_EQ(a.shownChroma[4], 1.0);
    }
    for (int i = 0; i < 12; ++i) {
      if (i != 4) {
        EXPECT_EQ(a.shownChroma[i], 0.0);
      }
    }
  }
}

TEST(Animate, ThresholdIsStrict) {
  const struct {
    double target;
    bool repaint;
  } cases[] = {{0.0015, false}, {0.0016, true}, {0.0014, false}, {0, false}};
  for (const auto& c : cases) {
    Animation a;
    View v;
    v.normChroma[0] = c.target;
    EXPECT_EQ(animate(a, v), c.repaint) << c.target;
  }
}

TEST(Animate, LargestMovementOfAnyBarCounts) {
  Animation a;
  View v;
  a.shownChroma.fill(0.5);
  v.normChroma.fill(0.5);
  EXPECT_FALSE(animate(a, v));  // every bar on its target
  v.normChroma[11] = 0.51;      // a single bar off by 0.01 is enough
  EXPECT_TRUE(animate(a, v));
  EXPECT_DOUBLE_EQ(a.shownChroma[11], 0.502);
  EXPECT_EQ(a.shownChroma[0], 0.5);
}

// Reset clears the targets only: the bars glide down from where they were.
TEST(Animate, GlidesDownAfterReset) {
  Animation a;
  View v;
  Exchange ex;
  v.normChroma.fill(1);
  a.shownChroma.fill(1);
  resetAll(v, ex);
  EXPECT_TRUE(animate(a, v));
  for (double s : a.shownChroma) EXPECT_DOUBLE_EQ(s, 0.8);
}

}  // namespace
}  // namespace tavrin
