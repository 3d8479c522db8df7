#include "app/desktop_shell.h"

#include <chrono>
#include <vector>

#include "app/shell_common.h"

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
  std::vector<Box> areas;
  if (app.exposed) {
    app.repaint.takeAll();
    areas.push_back(kWholeClient);
  } else {
    areas = app.repaint.take();
  }
  app.invalid = app.exposed = false;
  if (areas.empty()) return;
  std::vector<Rect> device;
  for (const Box& b : areas) device.push_back(deviceRect(b, app.ws.uiScale));
  app.desktop.beginPaint(device);
  draw(app.drawing, app.v, app.anim, device);
  app.desktop.endPaint();
  ++app.paints;
}

}  // namespace

int runDesktop(DesktopApp& app, const std::function<void()>& startCapture, std::ostream& err) {
  using SteadyClock = std::chrono::steady_clock;
  Desktop& d = app.desktop;
  int areaW = 0, areaH = 0;
  d.workArea(areaW, areaH);
  app.ws.uiScale = boundScale(scaleFromDpi(d.dpi()), areaW, areaH);
  app.drawing.makeFonts();  // sized by uiScale
  app.v = View{};
  startCapture();  // before the window: results may be waiting for the first refresh

  WindowSpec spec;
  const Rect client = clientRect(app.ws.uiScale);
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

  // The timer: one step every 16 ms, each a glide and every sixth a refresh. A
  // late step is not made up for: as with the Windows timer, missed ticks fold
  // into one. The thread sleeps through the steps that cannot change a pixel:
  // at rest every glide step until the next refresh, while the bars glide the
  // ones before the next that moves a bar's drawn height. It runs them, in
  // order, when it wakes, so the glide is the same step for step.
  constexpr auto period = std::chrono::milliseconds(kTimerMs);
  auto due = SteadyClock::now() + period;  // the next step
  for (;;) {
    const std::int64_t toRefresh = stepsToNext(app.ws.timerCount, true);
    std::int64_t steps = atRest(app.anim, app.v) ? toRefresh : 1;
    if (steps == 1 && app.repaint.shown() != nullptr) {
      steps = glideStepsToVisible(app.anim, app.v, *app.repaint.shown(), toRefresh);
    }
    const auto wake = due + (steps - 1) * period;
    // Rounded up: a wait cut short of the step would spin until it is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - SteadyClock::now());
    DesktopEvent e;
    const bool got = d.next(e, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    const auto now = SteadyClock::now();
    // The steps slept through that fell due by now (never the refresh): before
    // an event, since a press may change where the bars glide to.
    while (due < wake && due <= now) {
      ++app.ws.timerCount;
      animate(app.anim, app.v);
      due += period;
    }
    if (got) {
      switch (e.kind) {
        case DesktopEvent::Exposed:
          app.exposed = true;
          break;
        case DesktopEvent::Press:
          click(app.v, app.exchange, app, app.ws.uiScale, packPosition(e.x, e.y));
          break;
        case DesktopEvent::AboveChanged:
          onTopChanged(app.v, app, e.x != 0);
          break;
        case DesktopEvent::Close:
          return 0;
      }
    }
    if (now >= wake) {
      if (timerStep(
              app.ws.timerCount, [&] { return tick(app.v, app.exchange, app); },
              [&] { return animate(app.anim, app.v); })) {
        app.invalid = true;
      }
      due = wake + period;
      if (due <= now) due = now + period;
    }
    if (app.invalid || app.exposed) paintNow(app);
  }
}

}  // namespace tavrin
