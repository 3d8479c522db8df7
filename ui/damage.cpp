/*
 * Works out which parts of the window to redraw when the view or the gliding bars change. Repaint
 * reduces both to a Picture, compares it with the last one taken and returns logical boxes, which
 * deviceRect turns into device pixels. glideStepsToVisible runs the glide ahead on a copy to find
 * the first step worth painting.
 */
#include "ui/damage.h"

#include <algorithm>

#include "ui/primitives.h"

namespace tavrin {

Picture pictureOf(const View& v, const Animation& a) {
  Picture p;
  p.statusLine = v.statusLine;
  p.statusColor = v.statusColor;
  p.statusDetail = v.statusDetail;
  p.onTopNote = v.onTopNote;
  p.pinned = v.pinned;
  p.keyName = v.keyName;
  p.keyCamelot = v.keyCamelot;
  p.altText = v.altText;
  p.bpmText = v.bpmText;
  p.bpmSteady = v.bpmSteady;
  p.tuneHz = v.tuneHz;
  p.centsText = v.centsText;
  p.tuneNote = v.tuneNote;
  const bool held = !v.statusDetail.empty();
  for (std::size_t i = 0; i < 12; ++i) {
    p.barHeights[i] = barHeight(a.shownChroma[i]);
    p.dimmed[i] = held || (v.scaleTones.any() && !v.scaleTones.test(i));
    // Stays zero while the bars are live, so movement within a pixel leaves two pictures equal:
    // 0.50 and 0.51 both give a height of 32.
    if (held) p.heldShown[i] = a.shownChroma[i];
  }
  return p;
}

std::vector<Box> changedAreas(const Picture& before, const Picture& after) {
  std::vector<Box> out;
  if (before.statusLine != after.statusLine || before.statusColor != after.statusColor) {
    out.push_back(kStatusArea);
  }
  if (before.pinned != after.pinned) out.push_back(kOnTopBox);
  if (before.keyName != after.keyName || before.keyCamelot != after.keyCamelot ||
      before.altText != after.altText) {
    out.push_back(kKeyArea);
  }
  if (before.bpmText != after.bpmText || before.bpmSteady != after.bpmSteady) {
    out.push_back(kBpmNumber);
  }
  if (before.tuneHz != after.tuneHz || before.centsText != after.centsText ||
      before.tuneNote != after.tuneNote) {
    out.push_back(kTuningTexts);
  }
  int first = -1, last = -1, tallest = 0;
  for (int i = 0; i < 12; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (before.barHeights[k] == after.barHeights[k] && before.dimmed[k] == after.dimmed[k] &&
        before.heldShown[k] == after.heldShown[k]) {
      continue;
    }
    if (first < 0) first = i;
    last = i;
    // The taller of old and new, so a shrinking bar's former top is repainted too.
    tallest = std::max({tallest, before.barHeights[k], after.barHeights[k]});
  }
  // Shortened bars stand higher than their heights tell: their whole columns.
  if (!before.statusDetail.empty() || !after.statusDetail.empty()) tallest = kBarMax;
  // A change of the detail repaints its whole area, the bars' included.
  if (first >= 0 && before.statusDetail == after.statusDetail) {
    // Unchanged bars in between are included: bars 2 and 4 give left 79 and width 131 + 19 - 79 =
    // 71.
    const Box from = barColumn(first), to = barColumn(last);
    out.push_back(Box{from.left, kBarBase - tallest, to.left + to.width - from.left, tallest});
  }
  if (before.statusDetail != after.statusDetail || before.onTopNote != after.onTopNote) {
    out.push_back(kDetailArea);
  }
  return out;
}

std::int64_t glideStepsToVisible(const Animation& a, const View& v, const Picture& onScreen,
                                 std::int64_t limit) {
  Animation ahead = a;
  for (std::int64_t step = 1; step < limit; ++step) {
    // The distances only shrink while v stays the same, so after one false the later steps are
    // false too and the result is limit.
    if (!animate(ahead, v)) continue;
    if (!v.statusDetail.empty()) return step;  // held bars: any movement may show
    for (std::size_t i = 0; i < 12; ++i) {
      if (barHeight(ahead.shownChroma[i]) != onScreen.barHeights[i]) return step;
    }
  }
  return limit;
}

// Scales both edges rather than the width, so boxes that meet in logical pixels also meet in
// device pixels.
Rect deviceRect(const Box& b, double uiScale) {
  return Rect{S(b.left, uiScale), S(b.top, uiScale), S(b.left + b.width, uiScale),
              S(b.top + b.height, uiScale)};
}

std::vector<Box> Repaint::take() {
  Picture now = pictureOf(v_, a_);
  // Must compare before shown_ is replaced. The caller has to repaint what it gets, since the next
  // call no longer reports these changes.
  std::vector<Box> out = shown_ ? changedAreas(*shown_, now) : std::vector<Box>{kWholeClient};
  shown_ = std::move(now);
  return out;
}

}  // namespace tavrin
