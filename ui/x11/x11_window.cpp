// The Linux window: Xlib for the window, its properties and events, and its
// back buffer on Cairo with the canvas that draws onto it. Each operation forwards to those
// libraries; what the window shows and when is decided elsewhere.
#include "ui/x11/x11_window.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/x11/cairo_areas.h"
#include "ui/x11/cairo_canvas.h"

// Xlib after our own headers: it defines macros with common names (None, Status, Expose…).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

namespace tavrin {
namespace {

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

  std::string open(const WindowSpec& spec) override {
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

  Canvas& canvas() override { return *canvas_; }

  void beginPaint(const std::vector<Rect>& areas) override {
    areas_ = areas;
    clipTo(backCr_, areas_);
    canvas_->drawOnto(backCr_);
  }

  void endPaint() override {
    unclip(backCr_);
    cairo_surface_flush(back_);
    // The copy to the window: the painted areas only.
    if (image_ != nullptr) {
      for (const Rect& r : areas_) {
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

  bool next(DesktopEvent& e, int timeoutMs) override {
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
  bool drain(DesktopEvent& e) {
    while (XPending(dpy_) > 0) {
      XEvent x;
      XNextEvent(dpy_, &x);
      switch (x.type) {
        case Expose:
          if (x.xexpose.count != 0) break;  // the last of a series stands for all
          e = DesktopEvent{DesktopEvent::Exposed, 0, 0};
          return true;
        case ButtonPress:
          if (x.xbutton.button != Button1) break;
          e = DesktopEvent{DesktopEvent::Press, x.xbutton.x, x.xbutton.y};
          return true;
        case ClientMessage:
          if (x.xclient.message_type == wmProtocols_ &&
              static_cast<Atom>(x.xclient.data.l[0]) == wmDelete_) {
            e = DesktopEvent{DesktopEvent::Close, 0, 0};
            return true;
          }
          break;
        case DestroyNotify:
          e = DesktopEvent{DesktopEvent::Close, 0, 0};
          return true;
        case PropertyNotify:
          if (x.xproperty.atom == netWmState_) {
            const bool now = above();
            if (now == above_) break;
            above_ = now;
            e = DesktopEvent{DesktopEvent::AboveChanged, now ? 1 : 0, 0};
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
  std::vector<Rect> areas_;                                  // of the paint under way
  std::unique_ptr<CairoCanvas> canvas_ = makeCairoCanvas();  // onto backCr_ once it is made
};

}  // namespace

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
