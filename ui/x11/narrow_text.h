#pragma once
// Fitting a one-line text into its box on the Linux canvas. The faces fontconfig
// gives for the window's fonts (DejaVu Sans on a stock Debian) are wider than
// the ones the layout was made for, so a line that the layout ends with "…" is
// first tried narrower: the same face condensed, then a narrow sans, each a
// pixel smaller at a time down to kSmallestShare of its size. Texts that fit as
// they are keep their face and size. Only the Cairo canvas uses this.
#include <pango/pango.h>

namespace tavrin {

inline constexpr double kSmallestShare = 0.8;

// The families tried after the face's own condensed form, for a proportional
// face: a narrow sans where one is installed (fonts-liberation).
inline constexpr const char* kNarrowSans = "Liberation Sans Narrow";

// `layout` holds a one-line text with its width and ellipsis set, drawn with
// `font`. When Pango would cut it, sets the layout to the largest narrower font
// it fits in whole (or, when none does, the smallest and narrowest tried, still
// cut); otherwise leaves the layout as it is. A monospace face (proportional
// false) is only tried condensed.
void fitNarrower(PangoLayout* layout, const PangoFontDescription* font, bool proportional);

}  // namespace tavrin
