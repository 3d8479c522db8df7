// The Linux window's one-line texts against their boxes with the faces
// fontconfig gives here: for each scale, a tuning note, the widest one (sure,
// then unsure), the widest cents text,
// alternative key (with the key that leaves it the least room), tempo and
// status, their width in the window's face, and the face, size and width they
// are drawn in after the canvas fits them (ui/x11/narrow_text.h). Device pixels.
//   build/native/bench/text_widths
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "readings/texts.h"
#include "ui/layout.h"
#include "ui/primitives.h"
#include "ui/x11/cairo_canvas.h"
#include "ui/x11/narrow_text.h"

namespace {

using namespace tavrin;

// The face, size and width a text is drawn in within a box of `room` pixels.
std::string fitted(const std::string& text, Face face, int pixels, int weight, int room) {
  // This context is built apart from the canvas, so the font options that shape the measurement
  // are set here. With hinted metrics on, glyph advances are rounded to whole device pixels, which
  // changes a line's total width.
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(context, o);
  cairo_font_options_destroy(o);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* f = pango_font_description_new();
  pango_font_description_set_family(
      f, face == Face::Mono ? "Consolas,monospace" : "Segoe UI,sans-serif");
  pango_font_description_set_weight(f, static_cast<PangoWeight>(weight));
  // An absolute size is in device units and ignores the screen's resolution; Pango counts 1024
  // units to a pixel, so 12 pixels become 12288.
  pango_font_description_set_absolute_size(f, pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout, f);
  pango_layout_set_text(layout, text.c_str(), -1);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  // The width and the ellipsis mode are both needed for the layout to cut at the box; without them
  // the question asked after the fitting would be answered no for every text.
  pango_layout_set_width(layout, room * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  fitNarrower(layout, f, face != Face::Mono);
  // Asked before the width is lifted, because a layout of width -1 has no limit and is not
  // ellipsized. The extents then cover the whole text, so a text that is still cut reports its
  // full width, not that of the shortened line.
  const bool cut = pango_layout_is_ellipsized(layout);
  pango_layout_set_width(layout, -1);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  // The description comes from the layout, which keeps its own copy, and loading it yields the
  // face fontconfig really chose, not the family list asked for.
  PangoFont* font = pango_context_load_font(context, pango_layout_get_font_description(layout));
  PangoFontDescription* got = pango_font_describe_with_absolute_size(font);
  char* name = pango_font_description_to_string(got);
  std::string out = std::to_string(logical.width) + " in " + name + (cut ? ", still cut" : "");
  g_free(name);
  pango_font_description_free(got);
  g_object_unref(font);
  pango_font_description_free(f);
  g_object_unref(layout);
  g_object_unref(context);
  return out;
}

// Keeps the widest text offered to it. Starting at -1 lets even a text of zero width be taken, and
// on equal widths the first one stays.
struct Widest {
  std::string text;
  int width = -1;
  void consider(Canvas& c, FontRole font, const std::string& t) {
    const int w = c.textWidth(t, font);
    if (w > width) {
      width = w;
      text = t;
    }
  }
};

}  // namespace

int main() {
  std::printf("faces: %s, %s\n", faceFamily(Face::Sans).c_str(), faceFamily(Face::Mono).c_str());
  std::printf("scale | text | box | width in the window's face | drawn\n");
  for (double scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
    WindowState ws;
    // The scale has to be in place before makeFonts, since all the widths below are compared with
    // boxes scaled by the same factor.
    ws.uiScale = scale;
    auto canvas = makeCairoCanvas();
    Drawing d(*canvas, ws);
    d.makeFonts();
    // Width and room arrive in device pixels, while size is in layout units and scaled here. The
    // percentage is truncated: 130 pixels in a room of 126 print as 103 %, and anything above 100
    // overruns the box in the window's face.
    auto row = [&](const std::string& text, int width, int room, Face face, int size, int weight) {
      std::printf("%.2f | %s | %d | %d (%d %%) | %s\n", scale, text.c_str(), room, width,
                  room > 0 ? 100 * width / room : 0,
                  fitted(text, face, d.S(size), weight, room).c_str());
    };
    Widest sure, note, cents, tempo;
    for (int tonic = 0; tonic < 12; ++tonic) {
      for (bool minor : {false, true}) {
        const KeyResult key{tonic, minor, 0, false, 0.8};
        for (int c = -50; c <= 50; ++c) {
          sure.consider(*canvas, FontRole::Small, tuningLabel(c, key));
          note.consider(*canvas, FontRole::Small, tuningLabel(c, key));
          note.consider(*canvas, FontRole::Small, tuningLabel(c, key) + " \u00B7 unsure");
        }
      }
    }
    // Counting whole tenths covers 0.1 to 50.0 without the drift of adding 0.1 repeatedly.
    for (int tenths = 1; tenths <= 500; ++tenths) {
      cents.consider(*canvas, FontRole::Body, "\u2212" + ftoa1(tenths / 10.0) + " cents");
    }
    // Each tempo is tried at ten factors, from an eighth to 64 times, so the numbers run from
    // about 7.3 to about 12,900. Powers of two are exact in a double, so the factor 64 is
    // included.
    for (double bpm = 58.1; bpm < 202; bpm += 0.7) {
      for (double f = 0.125; f <= 64; f *= 2)
        tempo.consider(*canvas, FontRole::Number, bpmString(bpm * f));
    }
    // Both edges are scaled and then subtracted. At 1.25 the left edge falls on 252.5, so scaling
    // 126 by itself could differ by a pixel.
    const int tuningRoom = d.S(202 + 126) - d.S(202);
    // Both halves name one pitch: a semitone is 100 cents, so 29 below E is 71 above Eb.
    const std::string issue = "E \u221229\u00A2  =  Eb +71\u00A2";
    row(issue, canvas->textWidth(issue, FontRole::Small), tuningRoom, Face::Sans, 12, 400);
    row(sure.text, sure.width, tuningRoom, Face::Sans, 12, 400);
    row(note.text, note.width, tuningRoom, Face::Sans, 12, 400);
    row(cents.text, cents.width, tuningRoom, Face::Sans, 13, 400);
    // The alternative key with the least room: its box starts after the key and badge.
    std::string alt;
    // The search keeps the smallest spare room, not the widest text, as the box shrinks when the
    // key before it grows. Spare turns negative when a text overruns.
    int altWidth = 0, altRoom = 0, spare = 1 << 30;
    for (int t = 0; t < 12; ++t) {
      for (bool m : {false, true}) {
        // This left edge is in layout units, hence the plain 66 and the later scaling, whereas the
        // canvas measures in device pixels.
        const int left = d.textWidth(keyShort(t, m), FontRole::Key) +
                         d.textWidth(camelot(t, m), FontRole::Code) + 66;
        // Keeping the left edge below 300 leaves a positive room up to 336, which the printed
        // percentage divides by.
        if (left >= 300) continue;
        for (int at = 0; at < 12; ++at) {
          for (bool am : {false, true}) {
            const std::string a = "alt: " + keyShort(at, am) + " \u00B7 " + camelot(at, am);
            const int w = canvas->textWidth(a, FontRole::Body), room = d.S(336) - d.S(left);
            if (room - w < spare) {
              spare = room - w;
              alt = a + " (after " + keyShort(t, m) + " " + camelot(t, m) + ")";
              altWidth = w;
              altRoom = room;
            }
          }
        }
      }
    }
    // The note about the preceding key is only for the printout, so it is removed before the text
    // is fitted.
    const std::string altText = alt.substr(0, alt.find(" (after"));
    std::printf("%.2f | %s | %d | %d (%d %%) | %s\n", scale, alt.c_str(), altRoom, altWidth,
                100 * altWidth / altRoom,
                fitted(altText, Face::Sans, d.S(13), 400, altRoom).c_str());
    std::printf("%.2f | tempo %s | %d | %d (%d %%) | as it is (no ellipsis)\n", scale,
                tempo.text.c_str(), d.S(170) - d.S(40), tempo.width,
                100 * tempo.width / (d.S(170) - d.S(40)));
    // The status has the gap between the reset box's right edge and the dot's left edge.
    const int status = canvas->textWidth(kStatusSwitching, FontRole::Body);
    const int statusRoom = d.S(kStatusDot.left) - d.S(resetBox.left + resetBox.width);
    std::printf("%.2f | status %s | %d | %d (%d %%) | as it is (no ellipsis)\n", scale,
                kStatusSwitching, statusRoom, status, 100 * status / statusRoom);
  }
}
