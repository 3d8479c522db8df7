// The canvas on Cairo and Pango (through fontconfig) for the text, and the
// off-screen image the tests and benchmarks draw into with it. Each operation
// forwards to those libraries; what is drawn and where is decided elsewhere.
#include "ui/x11/cairo_canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "ui/x11/cairo_areas.h"
#include "ui/x11/narrow_text.h"

namespace tavrin {
namespace {

// Shapes are filled as Cairo paths on the context last handed to drawOnto, while each text, drawn
// or measured, goes through one Pango layout that setUp configures again per call. makeFont has to
// run for a role before texts in that role get its face. The image owns its surface and context
// and lends the context to a canvas, so it must outlive any drawing done through that canvas.
// Colours come in with red in the low byte and are converted where they meet Cairo.
constexpr double kPi = std::numbers::pi;

// 0x000080FF gives red 255/255 = 1, green 128/255 ≈ 0.5 and blue 0. The colour stays the context's
// source until the next one is set.
void source(cairo_t* c, ColorRef colour) {
  cairo_set_source_rgb(c, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                       ((colour >> 16) & 0xFF) / 255.0);
}

const char* familyOf(Face face) {
  // fontconfig knows both names and stands in its closest installed face when
  // they are missing; the generic names are the last resort.
  return face == Face::Mono ? "Consolas,monospace" : "Segoe UI,sans-serif";
}

// Since the layout is shared, whatever a text call leaves in it lasts only until the next one.
class PangoCanvas final : public CairoCanvas {
 public:
  PangoCanvas(bool clip, int* cut) : clip_(clip), cut_(cut) {
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // Grey antialiasing, whole-pixel advances: text measures the same as it draws.
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    // The options are copied into the context, so ours can go at once. The layout is created
    // afterwards and starts out with them.
    pango_cairo_context_set_font_options(context_, o);
    cairo_font_options_destroy(o);
    layout_ = pango_layout_new(context_);
  }
  ~PangoCanvas() override {
    g_object_unref(layout_);
    g_object_unref(context_);
    // Roles that makeFont never filled are still null.
    for (PangoFontDescription* f : fonts_) {
      if (f != nullptr) pango_font_description_free(f);
    }
  }
  PangoCanvas(const PangoCanvas&) = delete;
  PangoCanvas& operator=(const PangoCanvas&) = delete;

  // No reference is taken: the caller keeps the context alive, or points the canvas elsewhere
  // before destroying it.
  void drawOnto(cairo_t* target) override { c_ = target; }

  void makeFont(FontRole role, Face face, int pixels, int weight) override {
    PangoFontDescription* f = pango_font_description_new();
    pango_font_description_set_family(f, familyOf(face));
    // Pango's weights use the same scale as GDI's: 400 is normal, 700 bold.
    pango_font_description_set_weight(f, static_cast<PangoWeight>(weight));
    // An absolute size is in device units, so the screen's resolution does not scale it; 16 pixels
    // become 16 × 1024 Pango units.
    pango_font_description_set_absolute_size(f, pixels * PANGO_SCALE);
    PangoFontDescription*& kept = fonts_[static_cast<std::size_t>(role)];
    // A role can be made again, for instance at another size. The layout keeps its own copy of a
    // description, so freeing the old one leaves nothing dangling there.
    if (kept != nullptr) pango_font_description_free(kept);
    kept = f;
    mono_[static_cast<std::size_t>(role)] = face == Face::Mono;
  }

  void fillRect(const Rect& r, ColorRef colour) override {
    cairo_t* c = c_;
    if (c == nullptr) return;
    cairo_rectangle(c, r.l, r.t, r.r - r.l, r.b - r.t);
    source(c, colour);
    cairo_fill(c);
  }

  void roundRect(const Rect& r, int corner, ColorRef colour) override {
    cairo_t* c = c_;
    if (c == nullptr) return;
    const double w = r.r - r.l, h = r.b - r.t;
    if (w <= 0 || h <= 0) return;
    // corner is the width of the ellipse that rounds each corner.
    const double rad = std::min({corner / 2.0, w / 2, h / 2});
    // A corner of 8 in a box 20 × 6 gives min(4, 10, 3) = 3, so the two ends become half circles
    // and the arcs never overlap.
    const double l = r.l, t = r.t, rr = r.r, b = r.b;
    // Without a new sub-path, Cairo would join the first arc by a line to any current point left
    // on the context.
    cairo_new_sub_path(c);
    // The arcs run clockwise from the top right. Cairo links each arc's end to the next one's
    // start, which draws the sides; closing the path adds the top edge.
    cairo_arc(c, rr - rad, t + rad, rad, -kPi / 2, 0);
    cairo_arc(c, rr - rad, b - rad, rad, 0, kPi / 2);
    cairo_arc(c, l + rad, b - rad, rad, kPi / 2, kPi);
    cairo_arc(c, l + rad, t + rad, rad, kPi, 3 * kPi / 2);
    cairo_close_path(c);
    source(c, colour);
    cairo_fill(c);
  }

  void ellipse(const Rect& r, ColorRef colour) override {
    cairo_t* c = c_;
    if (c == nullptr) return;
    const double w = r.r - r.l, h = r.b - r.t;
    // Scaling by zero would put the context into an error state, and Cairo then ignores all later
    // drawing on it.
    if (w <= 0 || h <= 0) return;
    cairo_save(c);
    cairo_translate(c, r.l + w / 2, r.t + h / 2);
    cairo_scale(c, w / 2, h / 2);
    cairo_arc(c, 0, 0, 1, 0, 2 * kPi);
    // The path is not part of the saved state and its points are already transformed, so the
    // stretched circle survives the restore.
    cairo_restore(c);
    source(c, colour);
    cairo_fill(c);
  }

  void gradientV(const Rect& r, ColorRef top, ColorRef bottom) override {
    cairo_t* c = c_;
    if (c == nullptr) return;
    if (r.r <= r.l || r.b <= r.t) return;
    // From the centre of the top row to the centre of the bottom row, so those
    // rows have exactly the two colours, as GDI gives them.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, r.t + 0.5, 0, r.b - 0.5);
    auto stop = [p](double at, ColorRef k) {
      cairo_pattern_add_color_stop_rgb(p, at, (k & 0xFF) / 255.0, ((k >> 8) & 0xFF) / 255.0,
                                       ((k >> 16) & 0xFF) / 255.0);
    };
    stop(0, top);
    stop(1, bottom);
    cairo_rectangle(c, r.l, r.t, r.r - r.l, r.b - r.t);
    // The context takes its own reference to the pattern, so ours is dropped after the fill.
    cairo_set_source(c, p);
    cairo_fill(c);
    cairo_pattern_destroy(p);
  }

  void text(const Rect& r, std::string_view s, FontRole font, ColorRef colour, Align flags,
            int extra) override {
    if (s.empty()) return;
    const int w = r.r - r.l, h = r.b - r.t;
    setUp(s, font, flags, w, h, extra);
    if (has(flags, Align::OneLine) && has(flags, Align::Ellipsis) && w > 0) {
      // Too wide for its box with the faces found here: narrower before "…".
      const auto i = static_cast<std::size_t>(font);
      fitNarrower(layout_, fonts_[i], !mono_[i]);
    }
    // Counted after the narrowing, and before the check for a context, so cut texts are counted
    // even when nothing is drawn.
    if (cut_ != nullptr && pango_layout_is_ellipsized(layout_)) ++*cut_;
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout_, &ink, &logical);
    int x = r.l, y = r.t;
    if (has(flags, Align::Centre)) {
      // Rounded down also when the text is wider than its box: 50 − 55 gives −2.5, hence −3, where
      // integer division would give −2.
      x = r.l + static_cast<int>(std::floor((w - logical.width) / 2.0));
    } else if (has(flags, Align::Right)) {
      x = r.r - logical.width;
    }
    if (has(flags, Align::OneLine) && has(flags, Align::Middle)) {
      y = r.t + static_cast<int>(std::floor((h - logical.height) / 2.0));
    }
    cairo_t* c = c_;
    if (c == nullptr) return;
    cairo_save(c);
    if (clip_) {
      cairo_rectangle(c, r.l, r.t, w, h);
      cairo_clip(c);
    }
    source(c, colour);
    // The logical box may not start at the layout's origin; taking its offset away puts its corner
    // exactly at (x, y).
    cairo_move_to(c, x - logical.x, y - logical.y);
    pango_cairo_show_layout(c, layout_);
    cairo_restore(c);
  }

  int textWidth(std::string_view s, FontRole font) override {
    if (s.empty()) return 0;
    // Same set-up as for drawing, but without a width limit or extra letter spacing, which a
    // caller that uses spacing must add itself.
    setUp(s, font, Align::OneLine, -1, -1, 0);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout_, nullptr, &logical);
    return logical.width;
  }

  int textHeight(std::string_view s, FontRole font, int width) override {
    if (s.empty()) return 0;
    // A width of 0 or less means no wrapping: only line breaks in the text then add height.
    setUp(s, font, Align::Wrap, width, -1, 0);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout_, nullptr, &logical);
    return logical.height;
  }

 private:
  // The one layout, set for a text in a box w × h as the flags say.
  void setUp(std::string_view s, FontRole font, Align flags, int w, int h, int extra) {
    pango_layout_set_font_description(layout_, fonts_[static_cast<std::size_t>(font)]);
    // The length is passed along, so the view needs no terminating zero.
    pango_layout_set_text(layout_, s.data(), static_cast<int>(s.size()));
    PangoAttrList* attrs = nullptr;
    if (extra != 0) {
      attrs = pango_attr_list_new();
      pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(extra * PANGO_SCALE));
    }
    // Null is set too, or the letter spacing of an earlier text would carry over to this one.
    pango_layout_set_attributes(layout_, attrs);
    if (attrs != nullptr) pango_attr_list_unref(attrs);
    const bool ellipsis = has(flags, Align::Ellipsis);
    if (has(flags, Align::OneLine)) {
      pango_layout_set_single_paragraph_mode(layout_, TRUE);
      // Pango reads −1 as no limit. Only an ellipsis needs the width here; other one-line texts
      // run on past the box, and the clip in text() cuts them if it is on.
      pango_layout_set_width(layout_, ellipsis && w > 0 ? w * PANGO_SCALE : -1);
      pango_layout_set_height(layout_, -1);
    } else {
      pango_layout_set_single_paragraph_mode(layout_, FALSE);
      pango_layout_set_width(layout_, has(flags, Align::Wrap) && w > 0 ? w * PANGO_SCALE : -1);
      pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
      // Wrapped with an ellipsis: as many lines as fit, the last one ending in "…".
      pango_layout_set_height(layout_, ellipsis && h > 0 ? h * PANGO_SCALE : -1);
    }
    pango_layout_set_ellipsize(layout_, ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  }

  cairo_t* c_ = nullptr;  // drawn onto; not ours
  bool clip_;
  // The caller's counter, or null; it must outlive the canvas.
  int* cut_;
  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
  std::array<PangoFontDescription*, kFontRoles> fonts_{};  // one a role
  std::array<bool, kFontRoles> mono_{};                    // a role's face is the monospace
};

class CairoImage final : public OffscreenImage {
 public:
  CairoImage(int w, int h)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)),
        cr_(cairo_create(surface_)) {}
  ~CairoImage() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  CairoImage(const CairoImage&) = delete;
  CairoImage& operator=(const CairoImage&) = delete;

  bool ok() const {
    // Cairo reports failure through the status of the object it returns, not by a null pointer, so
    // both are checked after construction.
    return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS &&
           cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }
  void target(CairoCanvas& c) override { c.drawOnto(cr_); }
  void beginPaint(CairoCanvas& c, const std::vector<Rect>& areas) override {
    // This saves the context's state and endPaint restores it, so the two must be called in pairs.
    // With no areas the clip is empty and nothing is drawn.
    clipTo(cr_, areas);
    c.drawOnto(cr_);
  }
  void endPaint() override { unclip(cr_); }
  int width() const override { return cairo_image_surface_get_width(surface_); }
  int height() const override { return cairo_image_surface_get_height(surface_); }
  ColorRef at(int x, int y) override {
    // Cairo may still hold back drawing; the flush brings the pixels up to date before they are
    // read directly. x and y must lie inside the image.
    cairo_surface_flush(surface_);
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];  // 0x00RRGGBB
    // Swaps red and blue and leaves green in place: 0x00112233 becomes 0x00332211.
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
  }
  bool savePng(const std::string& path) override {
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
  }

 private:
  // Declared before the context because members are initialised in this order and the context is
  // created from the surface.
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

}  // namespace

std::unique_ptr<CairoCanvas> makeCairoCanvas(bool clipText, int* cut) {
  return std::make_unique<PangoCanvas>(clipText, cut);
}

// Loads the font the way a layout would and asks what it really is. The result is empty when no
// font can be loaded.
std::string faceFamily(Face face) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* d = pango_font_description_from_string(familyOf(face));
  pango_font_description_set_absolute_size(d, 16 * PANGO_SCALE);
  std::string family;
  if (PangoFont* f = pango_font_map_load_font(map, context, d)) {
    PangoFontDescription* got = pango_font_describe(f);
    // The name belongs to the description, so it is copied before that is freed.
    if (const char* name = pango_font_description_get_family(got)) family = name;
    pango_font_description_free(got);
    g_object_unref(f);
  }
  pango_font_description_free(d);
  g_object_unref(context);
  return family;
}

std::unique_ptr<OffscreenImage> makeOffscreenImage(int width, int height) {
  auto image = std::make_unique<CairoImage>(width, height);
  if (!image->ok()) return nullptr;
  return image;
}

}  // namespace tavrin
