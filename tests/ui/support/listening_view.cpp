#include "ui/support/listening_view.h"

#include <cstddef>

namespace tavrin::testing {

void fillListeningView(View& v, Animation& a) {
  v.pinned = true;
  v.statusLine = "Listening";
  v.statusColor = colGood;
  v.keyName = "Am";
  v.keyCamelot = "8A";
  v.altText = "alt: C · 8B";
  v.bpmText = "128";
  v.bpmSteady = true;
  v.tuneHz = "441";
  v.centsText = "+4.0 cents";
  v.tuneNote = "in tune with A=440 · unsure";
  for (int t : {9, 11, 0, 2, 4, 5, 7}) v.scaleTones.set(static_cast<std::size_t>(t));
  // A bar near full (0.999), one exactly at 1/16 and two at nothing.
  a.shownChroma = {1.0, 0.5, 0.999, 0.05, 0.0, 0.25, 0.75, 0.1, 0.0625, 0.9, 0.3, 0.6};
}

}  // namespace tavrin::testing
