// The Linux window: Xlib for the window, its properties and events; Cairo for
// the drawing; Pango (through fontconfig) for the text. Each operation forwards
// to those libraries; what the window shows and when is decided elsewhere.
#include "ui/x11/x11.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

// Xlib after our own headers: it defines macros with common names (None, Status, Expose…).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <pango/pangocairo.h>

namespace tavrin {
namespace {

constexpr double kPi = std::numbers::pi;

cairo_t* cr(Handle dc) {
  return reinterpret_cast<cairo_t*>(dc);
}

void source(cairo_t* c, ColorRef colour) {
  cairo_set_source_rgb(c, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                       ((colour >> 16) & 0xFF) / 255.0);
}

const char* familyOf(Face face) {
  // fontconfig knows both names and stands in its closest installed face when
  // they are missing; the generic names are the last resort.
  return face == Face::Mono ? "Consolas,monospace" : "Segoe UI,sans-serif";
}

// Adds the areas to c's path.
void addAreas(cairo_t* c, const std::vector<rect>& areas) {
  for (const rect& r : areas) cairo_rectangle(c, r.l, r.t, r.r - r.l, r.b - r.t);
}

// Limits drawing on c to the areas until unclip().
void clipTo(cairo_t* c, const std::vector<rect>& areas) {
  cairo_save(c);
  addAreas(c, areas);
  cairo_clip(c);
}
void unclip(cairo_t* c) {
  cairo_restore(c);
}

class CairoCanvas final : public Canvas {
 public:
  explicit CairoCanvas(bool clip) : clip_(clip) {
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // Grey antialiasing, whole-pixel advances: text measures the same as it draws.
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context_, o);
    cairo_font_options_destroy(o);
    layout_ = pango_layout_new(context_);
  }
  ~CairoCanvas() override {
    g_object_unref(layout_);
    g_object_unref(context_);
    for (PangoFontDescription* f : fonts_) pango_font_description_free(f);
  }
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  Handle makeFont(Face face, int pixels, int weight) override {
    PangoFontDescription* f = pango_font_description_new();
    pango_font_description_set_family(f, familyOf(face));
    pango_font_description_set_weight(f, static_cast<PangoWeight>(weight));
    pango_font_description_set_absolute_size(f, pixels * PANGO_SCALE);
    fonts_.push_back(f);
    return reinterpret_cast<Handle>(f);
  }

  void fillRect(Handle dc, const rect& r, ColorRef colour) override {
    cairo_t* c = cr(dc);
    cairo_rectangle(c, r.l, r.t, r.r - r.l, r.b - r.t);
    source(c, colour);
    cairo_fill(c);
  }

  void roundRect(Handle dc, const rect& r, int corner, ColorRef colour) override {
    cairo_t* c = cr(dc);
    const double w = r.r - r.l, h = r.b - r.t;
    if (w <= 0 || h <= 0) return;
    // corner is the width of the ellipse that rounds each corner.
    const double rad = std::min({corner / 2.0, w / 2, h / 2});
    const double l = r.l, t = r.t, rr = r.r, b = r.b;
    cairo_new_sub_path(c);
    cairo_arc(c, rr - rad, t + rad, rad, -kPi / 2, 0);
    cairo_arc(c, rr - rad, b - rad, rad, 0, kPi / 2);
    cairo_arc(c, l + rad, b - rad, rad, kPi / 2, kPi);
    cairo_arc(c, l + rad, t + rad, rad, kPi, 3 * kPi / 2);
    cairo_close_path(c);
    source(c, colour);
    cairo_fill(c);
  }

  void ellipse(Handle dc, const rect& r, ColorRef colour) override {
    cairo_t* c = cr(dc);
    const double w = r.r - r.l, h = r.b - r.t;
    if (w <= 0 || h <= 0) return;
    cairo_save(c);
    cairo_translate(c, r.l + w / 2, r.t + h / 2);
    cairo_scale(c, w / 2, h / 2);
    cairo_arc(c, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(c);
    source(c, colour);
    cairo_fill(c);
  }

  void gradientV(Handle dc, const rect& r, ColorRef top, ColorRef bottom) override {
    cairo_t* c = cr(dc);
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
    cairo_set_source(c, p);
    cairo_fill(c);
    cairo_pattern_destroy(p);
  }

  void text(Handle dc, const rect& r, std::string_view s, Handle font, ColorRef colour,
            std::uint32_t flags, int extra) override {
    if (s.empty()) return;
    const int w = r.r - r.l, h = r.b - r.t;
    setUp(s, font, flags, w, h, extra);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout_, &ink, &logical);
    int x = r.l, y = r.t;
    if (flags & DT_CENTER) {
      x = r.l + static_cast<int>(std::floor((w - logical.width) / 2.0));
    } else if (flags & DT_RIGHT) {
      x = r.r - logical.width;
    }
    if ((flags & DT_SINGLELINE) && (flags & DT_VCENTER)) {
      y = r.t + static_cast<int>(std::floor((h - logical.height) / 2.0));
    }
    cairo_t* c = cr(dc);
    cairo_save(c);
    if (clip_) {
      cairo_rectangle(c, r.l, r.t, w, h);
      cairo_clip(c);
    }
    source(c, colour);
    cairo_move_to(c, x - logical.x, y - logical.y);
    pango_cairo_show_layout(c, layout_);
    cairo_restore(c);
  }

  int textWidth(Handle, std::string_view s, Handle font) override {
    if (s.empty()) return 0;
    setUp(s, font, DT_SINGLELINE, -1, -1, 0);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout_, nullptr, &logical);
    return logical.width;
  }

  int textHeight(Handle, std::string_view s, Handle font, int width) override {
    if (s.empty()) return 0;
    setUp(s, font, DT_WORDBREAK, width, -1, 0);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout_, nullptr, &logical);
    return logical.height;
  }

 private:
  // The one layout, set for a text in a box w × h by the DrawTextW flags.
  void setUp(std::string_view s, Handle font, std::uint32_t flags, int w, int h, int extra) {
    pango_layout_set_font_description(layout_, reinterpret_cast<const PangoFontDescription*>(font));
    pango_layout_set_text(layout_, s.data(), static_cast<int>(s.size()));
    PangoAttrList* attrs = nullptr;
    if (extra != 0) {
      attrs = pango_attr_list_new();
      pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(extra * PANGO_SCALE));
    }
    pango_layout_set_attributes(layout_, attrs);
    if (attrs != nullptr) pango_attr_list_unref(attrs);
    const bool ellipsis = (flags & DT_END_ELLIPSIS) != 0;
    if (flags & DT_SINGLELINE) {
      pango_layout_set_single_paragraph_mode(layout_, TRUE);
      pango_layout_set_width(layout_, ellipsis && w > 0 ? w * PANGO_SCALE : -1);
      pango_layout_set_height(layout_, -1);
    } else {
      pango_layout_set_single_paragraph_mode(layout_, FALSE);
      pango_layout_set_width(layout_, (flags & DT_WORDBREAK) && w > 0 ? w * PANGO_SCALE : -1);
      pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
      // Wrapped with an ellipsis: as many lines as fit, the last one ending in "…".
      pango_layout_set_height(layout_, ellipsis && h > 0 ? h * PANGO_SCALE : -1);
    }
    pango_layout_set_ellipsize(layout_, ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  }

  bool clip_;
  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
  std::vector<PangoFontDescription*> fonts_;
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
    return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS &&
           cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }
  Handle dc() override { return reinterpret_cast<Handle>(cr_); }
  Handle beginPaint(const std::vector<rect>& areas) override {
    clipTo(cr_, areas);
    return dc();
  }
  void endPaint() override { unclip(cr_); }
  int width() const override { return cairo_image_surface_get_width(surface_); }
  int height() const override { return cairo_image_surface_get_height(surface_); }
  ColorRef at(int x, int y) override {
    cairo_surface_flush(surface_);
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];  // 0x00RRGGBB
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
  }
  bool savePng(const std::string& path) override {
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// Xlib reports protocol errors to a process-wide handler: window creation is
// checked by trapping the first error in the request it made.
int trappedError = 0;
int trapError(Display*, XErrorEvent* e) {
  if (trappedError == 0) trappedError = e->error_code;
  return 0;
}

// The display went away (the X server ended or the session closed): say so and
// end at once, as closing the window does, without running exit handlers while
// the capture thread is still at work.
int lostDisplay(Display*) {
  std::fputs("tavrin: lost the connection to the X display\n", stderr);
  std::_Exit(1);
}

class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(Display* d) : dpy_(d), screen_(DefaultScreen(d)) {
    auto atom = [this](const char* name) { return XInternAtom(dpy_, name, False); };
    wmProtocols_ = atom("WM_PROTOCOLS");
    wmDelete_ = atom("WM_DELETE_WINDOW");
    netWmName_ = atom("_NET_WM_NAME");
    netWmIcon_ = atom("_NET_WM_ICON");
    netWmPid_ = atom("_NET_WM_PID");
    netWmState_ = atom("_NET_WM_STATE");
    netWmStateAbove_ = atom("_NET_WM_STATE_ABOVE");
    netWorkArea_ = atom("_NET_WORKAREA");
    netSupported_ = atom("_NET_SUPPORTED");
    netSupportingWmCheck_ = atom("_NET_SUPPORTING_WM_CHECK");
    utf8_ = atom("UTF8_STRING");
  }
  ~X11Desktop() override {
    if (image_ != nullptr) {
      image_->data = nullptr;  // the back buffer's, freed with it
      XDestroyImage(image_);
    }
    if (gc_ != nullptr) XFreeGC(dpy_, gc_);
    if (winCr_ != nullptr) cairo_destroy(winCr_);
    if (winSurface_ != nullptr) cairo_surface_destroy(winSurface_);
    if (backCr_ != nullptr) cairo_destroy(backCr_);
    if (back_ != nullptr) cairo_surface_destroy(back_);
    if (win_ != 0) XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  int dpi() override {
    XrmInitialize();
    if (const char* resources = XResourceManagerString(dpy_)) {
      XrmDatabase db = XrmGetStringDatabase(resources);
      char* type = nullptr;
      XrmValue value{};
      double d = 0;
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        d = std::atof(value.addr);
      }
      XrmDestroyDatabase(db);
      // Bounded before it becomes a whole number; the window's own bounds come later.
      if (d > 0) return static_cast<int>(std::lround(std::min(d, 1e6)));
    }
    return 0;
  }

  void workArea(int& width, int& height) override {
    width = DisplayWidth(dpy_, screen_);
    height = DisplayHeight(dpy_, screen_);
    // The window manager's _NET_WORKAREA: x, y, width, height per desktop; the first.
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, RootWindow(dpy_, screen_), netWorkArea_, 0, 4, False, XA_CARDINAL,
                           &type, &format, &n, &after, &data) == Success &&
        data != nullptr) {
      if (type == XA_CARDINAL && format == 32 && n >= 4) {
        const auto* v = reinterpret_cast<const long*>(data);  // format 32: longs
        if (v[2] > 0 && v[3] > 0) {
          width = static_cast<int>(std::min<long>(v[2], width));
          height = static_cast<int>(std::min<long>(v[3], height));
        }
      }
      XFree(data);
    }
  }

  std::string open(const windowSpec& spec) override {
    XSetWindowAttributes a{};
    a.background_pixmap = 0;  // None: every pixel comes from the paint
    // PropertyChangeMask: the window manager's _NET_WM_STATE changes.
    a.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask | PropertyChangeMask;
    trappedError = 0;
    XErrorHandler old = XSetErrorHandler(trapError);
    win_ = XCreateWindow(dpy_, RootWindow(dpy_, screen_), 0, 0, static_cast<unsigned>(spec.width),
                         static_cast<unsigned>(spec.height), 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWBackPixmap | CWEventMask, &a);
    XSync(dpy_, False);
    XSetErrorHandler(old);
    if (win_ == 0 || trappedError != 0) {
      win_ = 0;
      return "creating the window failed (X error " + std::to_string(trappedError) + ")";
    }

    // A fixed size: the window manager offers no resizing.
    XSizeHints* size = XAllocSizeHints();
    size->flags = PMinSize | PMaxSize;
    size->min_width = size->max_width = spec.width;
    size->min_height = size->max_height = spec.height;
    XSetWMNormalHints(dpy_, win_, size);
    XFree(size);

    XClassHint hint{const_cast<char*>(spec.instance.c_str()),
                    const_cast<char*>(spec.className.c_str())};
    XSetClassHint(dpy_, win_, &hint);
    Atom protocols[] = {wmDelete_};
    XSetWMProtocols(dpy_, win_, protocols, 1);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(dpy_, win_, netWmPid_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!spec.icon.empty()) {
      // Format 32 properties are arrays of long on the client side.
      const std::vector<long> icon(spec.icon.begin(), spec.icon.end());
      XChangeProperty(dpy_, win_, netWmIcon_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(icon.data()),
                      static_cast<int>(icon.size()));
    }
    setTitle(spec.title);

    // The back buffer: a plain image in this process, kept for the life of the
    // window. A paint copies only its areas, a few kilobytes, so they go through
    // the socket with XPutImage: no shared memory whose completion events would
    // wake the window thread once more after every paint, and no round trip.
    back_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, spec.width, spec.height);
    backCr_ = cairo_create(back_);
    if (cairo_status(backCr_) != CAIRO_STATUS_SUCCESS) {
      return std::string("creating the back buffer failed (") +
             cairo_status_to_string(cairo_status(backCr_)) + ")";
    }
    Visual* visual = DefaultVisual(dpy_, screen_);
    if (DefaultDepth(dpy_, screen_) == 24 && visual->red_mask == 0xFF0000 &&
        visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF) {
      // Cairo's RGB24 pixel is the visual's 0x00RRGGBB in a 32-bit word of this
      // machine's byte order; Xlib converts when the server's differs.
      image_ = XCreateImage(dpy_, visual, 24, ZPixmap, 0,
                            reinterpret_cast<char*>(cairo_image_surface_get_data(back_)),
                            static_cast<unsigned>(spec.width), static_cast<unsigned>(spec.height),
                            32, cairo_image_surface_get_stride(back_));
    }
    if (image_ != nullptr) {
      const std::uint32_t one = 1;
      image_->byte_order = *reinterpret_cast<const unsigned char*>(&one) == 1 ? LSBFirst : MSBFirst;
      XGCValues values{};
      values.graphics_exposures = False;
      gc_ = XCreateGC(dpy_, win_, GCGraphicsExposures, &values);
    } else {
      // Another kind of screen: Cairo converts the pixels on their way.
      winSurface_ = cairo_xlib_surface_create(dpy_, win_, visual, spec.width, spec.height);
      winCr_ = cairo_create(winSurface_);
      if (cairo_status(winCr_) != CAIRO_STATUS_SUCCESS) {
        return std::string("drawing on the window failed (") +
               cairo_status_to_string(cairo_status(winCr_)) + ")";
      }
      cairo_set_operator(winCr_, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(winCr_, back_, 0, 0);
    }

    XMapWindow(dpy_, win_);
    XFlush(dpy_);
    return "";
  }

  Handle beginPaint(const std::vector<rect>& areas) override {
    areas_ = areas;
    clipTo(backCr_, areas_);
    return reinterpret_cast<Handle>(backCr_);
  }

  void endPaint() override {
    unclip(backCr_);
    cairo_surface_flush(back_);
    // The copy to the window: the painted areas only.
    if (image_ != nullptr) {
      for (const rect& r : areas_) {
        XPutImage(dpy_, win_, gc_, image_, r.l, r.t, r.l, r.t, static_cast<unsigned>(r.r - r.l),
                  static_cast<unsigned>(r.b - r.t));
      }
    } else {
      addAreas(winCr_, areas_);
      cairo_fill(winCr_);
      cairo_surface_flush(winSurface_);
    }
    XFlush(dpy_);
  }

  bool next(desktopEvent& e, int timeoutMs) override {
    if (drain(e)) return true;
    if (timeoutMs <= 0) return false;
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    return drain(e);
  }

  void setTitle(const std::string& text) override {
    if (win_ == 0) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const int n = static_cast<int>(text.size());
    XChangeProperty(dpy_, win_, netWmName_, utf8_, 8, PropModeReplace, bytes, n);
    XChangeProperty(dpy_, win_, XA_WM_NAME, utf8_, 8, PropModeReplace, bytes, n);
    XFlush(dpy_);
  }

  bool setAbove(bool above) override {
    if (win_ == 0 || !managerKeepsAbove()) return false;
    // The window manager owns the state of a mapped window: ask it.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win_;
    e.xclient.message_type = netWmState_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    e.xclient.data.l[1] = static_cast<long>(netWmStateAbove_);
    e.xclient.data.l[2] = 0;
    e.xclient.data.l[3] = 1;  // from an application
    XSendEvent(dpy_, RootWindow(dpy_, screen_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy_);
    return true;
  }

 private:
  // A property of window w as a list of atoms (or window ids); empty when unset.
  std::vector<unsigned long> listProperty(::Window w, Atom property, Atom type) {
    std::vector<unsigned long> out;
    Atom got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, property, 0, 1024, False, type, &got, &format, &n, &after,
                           &data) == Success &&
        data != nullptr) {
      if (got == type && format == 32) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);  // format 32: longs
        out.assign(v, v + n);
      }
      XFree(data);
    }
    return out;
  }

  // A window manager runs (its check window names itself) and says it keeps
  // windows above others. Asked at every request: managers come and go.
  bool managerKeepsAbove() {
    const auto check = listProperty(RootWindow(dpy_, screen_), netSupportingWmCheck_, XA_WINDOW);
    if (check.empty()) return false;
    // The check window must exist and point at itself; a stale property of a
    // manager that has gone does not.
    trappedError = 0;
    XErrorHandler old = XSetErrorHandler(trapError);
    const auto self =
        listProperty(static_cast<::Window>(check[0]), netSupportingWmCheck_, XA_WINDOW);
    XSync(dpy_, False);
    XSetErrorHandler(old);
    if (trappedError != 0 || self.empty() || self[0] != check[0]) return false;
    const auto supported = listProperty(RootWindow(dpy_, screen_), netSupported_, XA_ATOM);
    return std::find(supported.begin(), supported.end(), netWmStateAbove_) != supported.end();
  }

  // Whether the window's _NET_WM_STATE holds _NET_WM_STATE_ABOVE.
  bool above() {
    const auto state = listProperty(win_, netWmState_, XA_ATOM);
    return std::find(state.begin(), state.end(), netWmStateAbove_) != state.end();
  }

  // Takes queued events until one matters to the program.
  bool drain(desktopEvent& e) {
    while (XPending(dpy_) > 0) {
      XEvent x;
      XNextEvent(dpy_, &x);
      switch (x.type) {
        case Expose:
          if (x.xexpose.count != 0) break;  // the last of a series stands for all
          e = desktopEvent{desktopEvent::kExposed, 0, 0};
          return true;
        case ButtonPress:
          if (x.xbutton.button != Button1) break;
          e = desktopEvent{desktopEvent::kPress, x.xbutton.x, x.xbutton.y};
          return true;
        case ClientMessage:
          if (x.xclient.message_type == wmProtocols_ &&
              static_cast<Atom>(x.xclient.data.l[0]) == wmDelete_) {
            e = desktopEvent{desktopEvent::kClose, 0, 0};
            return true;
          }
          break;
        case DestroyNotify:
          e = desktopEvent{desktopEvent::kClose, 0, 0};
          return true;
        case PropertyNotify:
          if (x.xproperty.atom == netWmState_) {
            const bool now = above();
            if (now == above_) break;
            above_ = now;
            e = desktopEvent{desktopEvent::kAbove, now ? 1 : 0, 0};
            return true;
          }
          break;
        default:
          break;
      }
    }
    return false;
  }

  Display* dpy_;
  int screen_;
  ::Window win_ = 0;
  Atom wmProtocols_, wmDelete_, netWmName_, netWmIcon_, netWmPid_, netWmState_, netWmStateAbove_,
      netWorkArea_, netSupported_, netSupportingWmCheck_, utf8_;
  bool above_ = false;  // _NET_WM_STATE_ABOVE as last read
  cairo_surface_t* back_ = nullptr;
  cairo_t* backCr_ = nullptr;
  cairo_surface_t* winSurface_ = nullptr;
  cairo_t* winCr_ = nullptr;  // on screens whose pixels are not RGB24's
  XImage* image_ = nullptr;   // the back buffer's pixels, for XPutImage
  GC gc_ = nullptr;
  std::vector<rect> areas_;  // of the paint under way
};

}  // namespace

std::unique_ptr<Canvas> makeCairoCanvas(bool clipText) {
  return std::make_unique<CairoCanvas>(clipText);
}

std::string faceFamily(Face face) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* d = pango_font_description_from_string(familyOf(face));
  pango_font_description_set_absolute_size(d, 16 * PANGO_SCALE);
  std::string family;
  if (PangoFont* f = pango_font_map_load_font(map, context, d)) {
    PangoFontDescription* got = pango_font_describe(f);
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

std::unique_ptr<Desktop> openX11Desktop(std::string& why) {
  XSetIOErrorHandler(lostDisplay);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    const char* name = XDisplayName(nullptr);
    why = std::string("cannot open the X display \"") + (name != nullptr ? name : "") +
          "\" (is a desktop session running, or DISPLAY set?)";
    return nullptr;
  }
  return std::make_unique<X11Desktop>(d);
}

}  // namespace tavrin
