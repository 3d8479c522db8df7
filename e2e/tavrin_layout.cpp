// tavrin-layout DPI — where the window draws what the end-to-end runs look at, and
// in which colours, for a screen of DPI dots per inch. The boxes come from the
// window's own layout, scaled to device pixels as its drawing scales them; the
// status colours come from the view model itself, fed the states the runs wait for.
//
// Output, one item a line (device pixels, x y width height; colours #RRGGBB):
//   scale 1.5
//   box NAME X Y W H
//   colour NAME #RRGGBB
// A box whose place depends on a text (the status dot, the Camelot badge) is
// given as the strip it moves in or where it stands beside an empty text; each
// line below says which.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell_common.h"
#include "exchange/exchange.h"
#include "ui/layout.h"
#include "ui/palette.h"
#include "ui/primitives.h"
#include "ui/view.h"

namespace tavrin {
namespace {

struct NoWindow final : TopWindow {
  void setTitle(const std::string&) override {}
  void setOnTop(bool) override {}
  void invalidate() override {}
};

void printBox(const char* name, const Box& b, double scale) {
  // As Drawing::scaled rounds a rectangle: each edge on its own.
  const int x = S(b.left, scale), y = S(b.top, scale);
  std::printf("box %s %d %d %d %d\n", name, x, y, S(b.left + b.width, scale) - x,
              S(b.top + b.height, scale) - y);
}

void printColour(const char* name, ColorRef c) {
  std::printf("colour %s #%02X%02X%02X\n", name, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The status dot's colour once the view has seen this capture status and snapshot.
ColorRef statusColour(bool capturing, const char* statusText, bool heard, double silent) {
  Exchange ex;
  setStatus(ex, statusText, capturing);
  {
    std::lock_guard<std::mutex> lock(ex.snapMu);
    if (heard) ex.latestSnap.key = KeyResult{9, true, 0, false, 1};
    ex.latestSnap.silent = silent;
  }
  View v;
  NoWindow win;
  tick(v, ex, win);
  return v.statusColor;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  using namespace tavrin;
  char* end = nullptr;
  const long dpi = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  if (argc != 2 || *end != '\0' || dpi < 24 || dpi > 960) {
    std::fprintf(stderr, "usage: tavrin-layout DPI   (96 for scale 1, 144 for 1.5)\n");
    return 2;
  }
  const double scale = scaleFromDpi(static_cast<int>(dpi));
  std::printf("scale %g\n", scale);

  const Rect client = clientRect(scale);
  std::printf("box client 0 0 %d %d\n", client.r - client.l, client.b - client.t);
  printBox("header", Box{0, 0, kClientWidth, kHeaderHeight}, scale);
  printBox("on_top", topBox, scale);
  printBox("on_top_mark", kPinMark, scale);
  printBox("reset", resetBox, scale);
  // Right of Reset in the header: the status line and its dot, wherever its text puts them.
  const int statusLeft = resetBox.left + resetBox.width;
  printBox("status_area", Box{statusLeft, 0, kClientWidth - statusLeft, kHeaderHeight}, scale);
  // Beside an empty status text; a text of width w moves it w to the left.
  printBox("status_dot", kStatusDot, scale);
  printBox("badge_strip", Box{0, kBadgeTop, kClientWidth, kBadgeHeight}, scale);
  printBox("bpm_card", kBpmCard, scale);
  printBox("tuning_card", kTuningCard, scale);
  printBox("tempo", kBpmNumber, scale);
  printBox("half", halfBox, scale);
  printBox("double", doubleBox, scale);
  printBox("bars", kBars, scale);
  printBox("detail_area", kDetailArea, scale);

  printColour("background", colBackground);
  printColour("card", colCard);
  printColour("border", colBorder);
  printColour("text", colText);
  printColour("subtle", colSubtle);
  printColour("muted", colMuted);
  printColour("accent", colAccent);
  printColour("badge", colBadge);
  printColour("good", colGood);
  printColour("warn", colWarn);
  printColour("bar_top", colBarTop);
  printColour("bar_bottom", colBarBottom);
  // The tempo's digits once the tempo is stable.
  printColour("tempo_stable", colText);
  // The status dot (and line) in the states the runs wait for.
  printColour("status_starting", statusColour(false, kStatusStarting, false, 0));
  printColour("status_no_audio", statusColour(false, "Opening the stream failed", false, 0));
  printColour("status_listening", statusColour(true, "", true, 0));
  printColour("status_paused", statusColour(true, "", true, 2));
  printColour("status_detail", colWarn);
  return 0;
}
