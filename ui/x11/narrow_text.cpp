#include "ui/x11/narrow_text.h"

#include <cmath>
#include <vector>

namespace tavrin {

void fitNarrower(PangoLayout* layout, const PangoFontDescription* font, bool proportional) {
  if (!pango_layout_is_ellipsized(layout)) return;
  const int size = pango_font_description_get_size(font);  // Pango units
  const bool absolute = pango_font_description_get_size_is_absolute(font) != 0;
  // The narrower forms, best first: the face's own condensed cut (DejaVu Sans
  // Condensed, from fonts-dejavu-extra), then a narrow sans.
  std::vector<PangoFontDescription*> forms;
  PangoFontDescription* condensed = pango_font_description_copy(font);
  pango_font_description_set_stretch(condensed, PANGO_STRETCH_CONDENSED);
  forms.push_back(condensed);
  if (proportional) {
    PangoFontDescription* narrow = pango_font_description_copy(font);
    pango_font_description_set_family(narrow, kNarrowSans);
    forms.push_back(narrow);
  }
  // Whole pixels, from the font's own size down to the smallest share of it.
  const int pixels = size / PANGO_SCALE;
  const int least = static_cast<int>(std::ceil(pixels * kSmallestShare - 1e-9));
  // The layout keeps a copy of each font it is given: the last one set stays.
  bool fits = false;
  for (int px = pixels; px >= least && !fits; --px) {
    for (PangoFontDescription* f : forms) {
      const int at = px == pixels ? size : px * PANGO_SCALE;
      if (absolute) {
        pango_font_description_set_absolute_size(f, at);
      } else {
        pango_font_description_set_size(f, at);
      }
      pango_layout_set_font_description(layout, f);
      fits = !pango_layout_is_ellipsized(layout);
      if (fits) break;
    }
  }
  // When nothing fits, the narrowest at the smallest size stays set, still cut.
  for (PangoFontDescription* f : forms) pango_font_description_free(f);
}

}  // namespace tavrin
