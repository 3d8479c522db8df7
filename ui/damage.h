#pragma once
// What of the window a change touches. The picture is what draw() shows of the
// view and the glided bars, reduced to what tells its parts apart; two pictures
// differ in a few areas (logical pixels), and the shells repaint only those.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/layout.h"
#include "ui/view.h"

namespace tavrin {

inline constexpr Box kWholeClient{0, 0, kClientWidth, kClientHeight};

struct Picture {
  std::string statusLine;
  ColorRef statusColor = 0;
  std::string statusDetail;
  std::string onTopNote;
  bool pinned = false;
  std::string keyName, keyCamelot, altText;
  std::string bpmText;
  bool bpmSteady = false;
  std::string tuneHz, centsText, tuneNote;
  std::array<int, 12> barHeights{};  // logical pixels, as drawn without a detail
  std::bitset<12> dimmed;            // bars outside the key's scale, or held
  // With a detail the bars may stand shortened in the room its box leaves, which
  // only a measure of its text tells: any change of their values is then drawn.
  std::array<double, 12> heldShown{};
  friend bool operator==(const Picture&, const Picture&) = default;
};

Picture pictureOf(const View& v, const Animation& a);

// The areas where `after` is drawn differently from `before`; none when they
// are drawn alike. The bars that changed make one area: their columns from the
// first to the last, from the highest of their tops (before or after) down.
std::vector<Box> changedAreas(const Picture& before, const Picture& after);

// Glide steps from now to the first whose repaint would show something new:
// that step's glide reports a movement (animate() true) and a bar's drawn height
// then differs from `onScreen`. `limit` when no step before it does. The steps
// before it change the bars' values only, never a pixel.
std::int64_t glideStepsToVisible(const Animation& a, const View& v, const Picture& onScreen,
                                 std::int64_t limit);

// A logical area in device pixels, its edges scaled as the primitives scale them.
Rect deviceRect(const Box& b, double uiScale);

// The picture last asked to be drawn, and the areas a change makes differ from it.
class Repaint {
 public:
  Repaint(const View& v, const Animation& a) : v_(v), a_(a) {}
  // The areas to repaint for the view as it is now: all of the window the first time.
  std::vector<Box> take();
  // All of the window is being drawn: what is shown from now on is the view as it is.
  void takeAll() { shown_ = pictureOf(v_, a_); }
  // The picture last asked for; null before the first.
  const Picture* shown() const { return shown_ ? &*shown_ : nullptr; }

 private:
  const View& v_;
  const Animation& a_;
  std::optional<Picture> shown_;
};

}  // namespace tavrin
