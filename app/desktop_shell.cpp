#include "app/desktop_shell.h"

#include <chrono>
#include <vector>

#include "app/shell.h"

namespace tavrin {

const std::vector<std::uint32_t>& iconImages() {
  static const std::vector<std::uint32_t> images = {
#include "tavrin_icon.inc"
  };
  return images;
}

namespace {

// The areas drawn differently since the last paint (all of the window after an
// expose) into the back buffer, then just those copied to the window.
void paintNow(DesktopApp& app) {
  std::vector<box> areas;
  if (app.exposed) {
    app.repaint.takeAll();
    areas.push_back(kWholeClient);
  } else {
    areas = app.repaint.take();
  }
  app.invalid = app.exposed = false;
  if (areas.empty()) return;
  std::vector<rect> device;
  for (const box& b : areas) device.push_back(deviceRect(b, app.ws.uiScale));
  draw(app.drawing, app.desktop.beginPaint(device), app.v, app.anim, device);
  app.desktop.endPaint();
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
  app.exposed = true;
  paintNow(app);

  // The timer: one step every 16 ms while a bar glides. A late step is not
  // made up for: as with the Windows timer, missed ticks fold into one. At rest
  // the glide steps would change nothing, so the thread sleeps through them to
  // the next refresh, counting them so the refresh keeps its beat.
  constexpr auto period = std::chrono::milliseconds(kTimerMs);
  auto due = clock::now() + period;  // the next step
  for (;;) {
    const bool rest = atRest(app.anim, app.v);
    const std::int64_t steps = stepsToNext(app.ws.timerCount, rest);
    const auto wake = due + (steps - 1) * period;
    // Rounded up: a wait cut short of the step would spin until it is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - clock::now());
    desktopEvent e;
    if (d.next(e, static_cast<int>(std::max<std::int64_t>(0, left.count())))) {
      switch (e.kind) {
        case desktopEvent::kExposed:
          app.exposed = true;
          break;
        case desktopEvent::kPress:
          click(app.v, app.exchange, app, app.ws.uiScale, packPosition(e.x, e.y));
          break;
        case desktopEvent::kClose:
          return 0;
      }
    }
    const auto now = clock::now();
    if (now >= wake) {
      app.ws.timerCount += steps - 1;  // slept through at rest
      if (timerStep(
              app.ws.timerCount, [&] { return tick(app.v, app.exchange, app); },
              [&] { return animate(app.anim, app.v); })) {
        app.invalid = true;
      }
      due = wake + period;
      if (due <= now) due = now + period;
    } else if (rest) {
      // Woken early at rest: the steps that fell due meanwhile (all before the
      // refresh) changed nothing.
      while (due <= now) {
        ++app.ws.timerCount;
        due += period;
      }
    }
    if (app.invalid || app.exposed) paintNow(app);
  }
}

}  // namespace tavrin
