// The Linux window's paint: the whole view drawn by Cairo and Pango into the
// back buffer, at scale 1 and 1.5, the parts of it, and the paints of one area
// that the window makes while the bars glide or the status changes, to see what
// a paint costs and what dominates. While the bars glide the window paints at
// most at every 16 ms timer step, and only when a bar's drawn height changed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ui/damage.h"
#include "ui/layout.h"
#include "ui/primitives.h"
#include "ui/support/listening_view.h"
#include "ui/view.h"
#include "ui/x11/cairo_canvas.h"

namespace tavrin {
namespace {

struct Scene {
  explicit Scene(double scale) {
    ws.uiScale = scale;
    d.makeFonts();
    image = makeOffscreenImage(d.S(kClientWidth), d.S(kClientHeight));
    image->target(*canvas);
    testing::fillListeningView(v, a);
  }
  WindowState ws;
  std::unique_ptr<CairoCanvas> canvas = makeCairoCanvas();
  Drawing d{*canvas, ws};
  std::unique_ptr<OffscreenImage> image;
  View v;
  Animation a;
};

double scaleOf(const benchmark::State& state) {
  return static_cast<double>(state.range(0)) / 100.0;
}

// One paint's drawing: every element of the listening window.
void BM_DrawWholeView(benchmark::State& state) {
  Scene s(scaleOf(state));
  for (auto _ : state) {
    draw(s.d, s.v, s.a);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawWholeView)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);

// A paint of the bars alone, as the window makes it while they glide: the bars'
// area clipped, only the elements that meet it drawn (the background and the
// twelve bars), nothing measured.
void BM_DrawBarsArea(benchmark::State& state) {
  Scene s(scaleOf(state));
  const std::vector<Rect> area{deviceRect(kBars, s.ws.uiScale)};
  for (auto _ : state) {
    s.image->beginPaint(*s.canvas, area);
    draw(s.d, s.v, s.a, area);
    s.image->endPaint();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawBarsArea)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);

// The status area alone (a change of status): its text measured and drawn.
void BM_DrawStatusArea(benchmark::State& state) {
  Scene s(scaleOf(state));
  const std::vector<Rect> area{deviceRect(kStatusArea, s.ws.uiScale)};
  for (auto _ : state) {
    s.image->beginPaint(*s.canvas, area);
    draw(s.d, s.v, s.a, area);
    s.image->endPaint();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawStatusArea)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);

// The shapes alone: background, boxes, cards, buttons' frames, bars.
void BM_DrawShapesOnly(benchmark::State& state) {
  Scene s(scaleOf(state));
  for (auto _ : state) {
    s.d.fill(0, 0, kClientWidth, kClientHeight, colBackground);
    s.d.outlined(16, 11, 14, 14, 4, colBorder, colBackground);
    s.d.shape(19, 14, 8, 8, 2, colGood, false);
    s.d.outlined(86, 7, 50, 22, 6, colBorder, colBackground);
    s.d.shape(270, 15, 7, 7, 0, colGood, true);
    s.d.fill(0, 36, kClientWidth, 1, colBorder);
    s.d.shape(126, 94, 40, 30, 8, colBadge, false);
    s.d.outlined(24, 164, 150, 118, 14, colBorder, colCard);
    s.d.outlined(186, 164, 150, 118, 14, colBorder, colCard);
    s.d.outlined(40, 246, 38, 24, 7, colBorder, colCard);
    s.d.outlined(84, 246, 38, 24, 7, colBorder, colCard);
    for (int i = 0; i < 12; ++i) {
      const int h = 4 + 5 * i;
      s.d.gradientV(27 + 26 * i, 366 - h, 19, h, colBarTop, colBarBottom);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawShapesOnly)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);

// The texts alone: the fifteen texts of the listening window, laid out and drawn.
void BM_DrawTextsOnly(benchmark::State& state) {
  Scene s(scaleOf(state));
  constexpr Align left = Align::OneLine | Align::Middle, centred = left | Align::Centre;
  for (auto _ : state) {
    s.d.text(36, 7, 46, 22, "On top", FontRole::Small, colSubtle, left);
    s.d.text(86, 7, 50, 22, "Reset", FontRole::Small, colSubtle, centred);
    const int w = s.d.textWidth(s.v.statusLine, FontRole::Body);
    s.d.text(344 - w, 7, w + 4, 22, s.v.statusLine, FontRole::Body, colGood, left);
    s.d.label(24, 54, "KEY");
    const int k = s.d.textWidth("Am", FontRole::Key);
    s.d.text(22, 66, k + 8, 84, "Am", FontRole::Key, colText, left);
    s.d.textWidth("8A", FontRole::Code);
    s.d.text(126, 94, 40, 30, "8A", FontRole::Code, colAccent, centred);
    s.d.text(176, 100, 160, 22, "alt: C · 8B", FontRole::Body, colSubtle,
             left | Align::Right | Align::Ellipsis);
    s.d.label(40, 180, "BPM");
    s.d.label(202, 180, "TUNING");
    s.d.text(40, 198, 130, 40, "128", FontRole::Number, colText, left);
    s.d.text(40, 246, 38, 24, "½×", FontRole::Button, colText, centred);
    s.d.text(84, 246, 38, 24, "2×", FontRole::Button, colText, centred);
    const int p = s.d.textWidth("A=", FontRole::Number);
    s.d.text(202, 198, p + 2, 40, "A=", FontRole::Number, colText, left);
    s.d.text(202 + p, 198, 130 - p, 40, "440", FontRole::Number, colGood, left);
    s.d.text(202, 242, 126, 18, "+0.4 cents", FontRole::Body, colSubtle, left | Align::Ellipsis);
    s.d.text(202, 260, 126, 16, "in tune with A=440", FontRole::Small, colMuted,
             left | Align::Ellipsis);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawTextsOnly)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin
