#include "app/desktop_shell.h"

#include <chrono>

#include "app/shell.h"

namespace tavrin {

const std::vector<std::uint32_t>& iconImages() {
  static const std::vector<std::uint32_t> images = {
#include "tavrin_icon.inc"
  };
  return images;
}

namespace {

void paintNow(DesktopApp& app) {
  // The whole view into the back buffer, then one copy to the window.
  draw(app.drawing, app.desktop.beginPaint(), app.v, app.anim);
  app.desktop.endPaint();
  app.invalid = false;
  ++app.paints;
}

}  // namespace

int runDesktop(DesktopApp& app, const std::function<void()>& startCapture, std::ostream& err) {
  using clock = std::chrono::steady_clock;
  Desktop& d = app.desktop;
  app.ws.uiScale = scaleFromDpi(d.dpi());
  app.drawing.makeFonts();  // sized by uiScale
  app.v = view{};
  startCapture();  // before the window: results may be waiting for the first refresh

  windowSpec spec;
  const rect client = clientRect(app.ws.uiScale);
  spec.width = client.r;
  spec.height = client.b;
  spec.title = kWindowTitle;
  spec.instance = "tavrin";
  spec.className = "Tavrin";
  spec.icon = iconImages();
  if (const std::string why = d.open(spec); !why.empty()) {
    // Without a window the program would listen on unseen: say why and end.
    err << "tavrin: cannot open the window: " << why << "\n";
    return 1;
  }
  paintNow(app);

  // The timer: one step every 16 ms. A late step is not made up for: as with
  // the Windows timer, missed ticks fold into one.
  constexpr auto period = std::chrono::milliseconds(kTimerMs);
  auto due = clock::now() + period;
  for (;;) {
    // Rounded up: a wait cut short of the step would spin until it is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - clock::now());
    desktopEvent e;
    if (d.next(e, static_cast<int>(std::max<std::int64_t>(0, left.count())))) {
      switch (e.kind) {
        case desktopEvent::kExposed:
          app.invalid = true;
          break;
        case desktopEvent::kPress:
          click(app.v, app.exchange, app, app.ws.uiScale, packPosition(e.x, e.y));
          break;
        case desktopEvent::kClose:
          return 0;
      }
    }
    const auto now = clock::now();
    if (now >= due) {
      if (timerStep(
              app.ws.timerCount, [&] { return tick(app.v, app.exchange, app); },
              [&] { return animate(app.anim, app.v); })) {
        app.invalid = true;
      }
      due += period;
      if (due <= now) due = now + period;
    }
    if (app.invalid) paintNow(app);
  }
}

}  // namespace tavrin
