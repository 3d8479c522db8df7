#pragma once
// The full view of a window that is listening: status, a key with its badge and
// alternative, a steady tempo, tuning with its note, the key's scale tones lit
// among the bars, and the mark of On top. The drawing tests and the paint
// benchmark start from it and change what they look at.
#include "ui/view.h"

namespace tavrin::testing {

void fillListeningView(View& v, Animation& a);

}  // namespace tavrin::testing
