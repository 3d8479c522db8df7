// What both window shells share: the scale bounds and the timer step.
#include "app/shell_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tavrin {
namespace {

// The bounds alone: readable, inside the screen, whatever number comes.
TEST(ScaleBounds, ReadableAndInsideTheScreen) {
  struct Case {
    double scale;
    int w, h;
    double want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.5, 0, 0, 1.5},                    // screen not known: as asked
      {0.4, 1920, 1080, 1.0},              // too small to read
      {-3, 1920, 1080, 1.0},               // nonsense
      {std::nan(""), 1920, 1080, 1.0},     // no number
      {inf, 1920, 1080, 1032.0 / 428},     // as large as fits
      {1e9 / 96, 1366, 768, 720.0 / 428},  // Xft.dpi 10^9
      {2.0, 1366, 768, 720.0 / 428},
      {1.25, 1366, 768, 1.25},  // fits as it is
      {2.0, 640, 400, 1.0},     // not even scale 1 fits: 1
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(boundScale(c.scale, c.w, c.h), c.want)
        << c.scale << " on " << c.w << "x" << c.h;
  }
}

TEST(TimerStep, RefreshOnEverySixthMessageBeforeTheGlide) {
  std::int64_t count = 0;
  std::string order;
  for (int i = 0; i < 13; ++i) {
    timerStep(
        count,
        [&] {
          order += 't';
          return false;
        },
        [&] {
          order += 'a';
          return false;
        });
  }
  EXPECT_EQ(order, "aaaaataaaaaataa");
  EXPECT_EQ(count, 13);
}

TEST(TimerStep, RepaintWhenEitherStepReportsAChange) {
  struct Case {
    std::int64_t before;  // timer count before the message
    bool tick, animate;
    bool repaint;
  };
  const Case cases[] = {
      {0, true, false, false},  // message 1: no refresh, whatever tick would say
      {0, false, true, true},  {5, true, false, true},   {5, false, true, true},
      {5, true, true, true},   {5, false, false, false}, {11, true, false, true},
  };
  for (const auto& c : cases) {
    std::int64_t count = c.before;
    EXPECT_EQ(timerStep(
                  count, [&] { return c.tick; }, [&] { return c.animate; }),
              c.repaint)
        << c.before << " " << c.tick << c.animate;
  }
}

}  // namespace
}  // namespace tavrin
