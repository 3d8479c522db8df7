#include "ui/layout.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

namespace {
// DrawTextW layouts used below.
constexpr Align kLeft = Align::OneLine | Align::Middle;
constexpr Align kCentred = kLeft | Align::Centre;
constexpr Align kLeftEllipsis = kLeft | Align::Ellipsis;
constexpr Align kRightEllipsis = kLeft | Align::Right | Align::Ellipsis;
constexpr Align kWrapped = Align::Wrap;

constexpr const char* kDash = "—";

constexpr int kDetailHeight = kDetailBottom - kDetailTop;

void drawElements(Drawing& d, const View& v, const Animation& a);
}  // namespace

DetailLayout layoutDetail(Drawing& d, const std::string& detail) {
  DetailLayout out{kDetailLeft, kDetailTop, kDetailWidth, kDetailHeight, detail};
  // One logical pixel more than measured: the box's edges are rounded to device
  // pixels one by one and may lose one.
  const int need = d.textHeight(detail, FontRole::Small, kDetailWidth) + 1;
  if (need <= kDetailHeight) return out;
  const int tallest = kDetailBottom - kDetailTopmost;
  if (need <= tallest) {
    out.y = kDetailBottom - need;
    out.h = need;
    return out;
  }
  // Too long even for the tallest box: the most whole words that fit, then "…".
  std::vector<std::size_t> ends;  // where each word ends
  for (std::size_t i = 0; i < detail.size(); ++i) {
    if (detail[i] == ' ' && i > 0 && detail[i - 1] != ' ') ends.push_back(i);
  }
  ends.push_back(detail.size());
  auto cut = [&](std::size_t words) { return detail.substr(0, ends[words - 1]) + "…"; };
  std::size_t lo = 0, hi = ends.size();  // fits with lo words (0: none), not with hi
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (d.textHeight(cut(mid), FontRole::Small, kDetailWidth) + 1 <= tallest) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  out.y = kDetailTopmost;
  out.h = tallest;
  out.text = lo == 0 ? std::string("…") : cut(lo);
  return out;
}

int barHeight(double shown, int room) {
  const int h = static_cast<int>(room * shown);
  const int least = room < kBarMin ? room : kBarMin;
  return h < least ? least : h;
}

BarsPlace placeBars(const DetailLayout* detail) {
  BarsPlace p;
  if (detail == nullptr) return p;
  p.held = true;
  if (detail->y < kBarBase + kBarGap) {
    p.base = detail->y - kBarGap;
    p.room = std::max(0, p.base - (kBarBase - kBarMax));
  }
  return p;
}

void draw(Drawing& d, const View& v, const Animation& a) {
  d.limit(nullptr);
  drawElements(d, v, a);
}

void draw(Drawing& d, const View& v, const Animation& a, const std::vector<Rect>& areas) {
  d.limit(&areas);
  drawElements(d, v, a);
  d.limit(nullptr);
}

namespace {

bool meets(const Drawing& d, const Box& b) {
  return d.meets(b.left, b.top, b.width, b.height);
}

// Header: On top, Reset, status at the right.
void drawHeader(Drawing& d, const View& v) {
  d.fill(0, 0, kClientWidth, kClientHeight, colBackground);
  d.outlined(topBox.left, topBox.top + 4, 14, 14, 4, colBorder, colBackground);
  if (v.pinned) {
    d.shape(kPinMark.left, kPinMark.top, kPinMark.width, kPinMark.height, 2, colGood, false);
  }
  d.text(topBox.left + 20, topBox.top, 46, 22, "On top", FontRole::Small, colSubtle, kLeft);
  d.outlined(resetBox.left, resetBox.top, resetBox.width, resetBox.height, 6, colBorder,
             colBackground);
  d.text(resetBox.left, resetBox.top, resetBox.width, resetBox.height, "Reset", FontRole::Small,
         colSubtle, kCentred);
  if (meets(d, kStatusArea)) {
    const int sw = d.textWidth(v.statusLine, FontRole::Body);
    d.text(kStatusText.left - sw, kStatusText.top, kStatusText.width + sw, kStatusText.height,
           v.statusLine, FontRole::Body, v.statusColor, kLeft);
    d.shape(kStatusDot.left - sw, kStatusDot.top, kStatusDot.width, kStatusDot.height, 0,
            v.statusColor, true);
  }
  d.fill(0, kHeaderHeight, kClientWidth, 1, colBorder);
}

// Key: name, Camelot badge, alternative key when it fits.
void drawKey(Drawing& d, const View& v) {
  d.label(24, 54, "KEY");
  if (meets(d, kKeyArea)) {
    const int k = d.textWidth(v.keyName, FontRole::Key);
    d.text(22, 66, k + 8, 84, v.keyName, FontRole::Key, colText, kLeft);
    const int c = d.textWidth(v.keyCamelot, FontRole::Code);
    const bool badge = !v.keyCamelot.empty();
    if (badge) {
      d.shape(k + 36, kBadgeTop, c + 20, kBadgeHeight, 8, colBadge, false);
      d.text(k + 36, kBadgeTop, c + 20, kBadgeHeight, v.keyCamelot, FontRole::Code, colAccent,
             kCentred);
    }
    const int alt = badge ? k + c + 66 : k + 36;
    if (!v.altText.empty() && alt < 300) {
      d.text(alt, 100, 336 - alt, 22, v.altText, FontRole::Body, colSubtle, kRightEllipsis);
    }
  }
}

// The BPM and TUNING cards with their numbers, the tempo's buttons and the
// tuning's texts.
void drawCards(Drawing& d, const View& v) {
  d.outlined(kBpmCard.left, kBpmCard.top, kBpmCard.width, kBpmCard.height, 14, colBorder, colCard);
  d.outlined(kTuningCard.left, kTuningCard.top, kTuningCard.width, kTuningCard.height, 14,
             colBorder, colCard);
  d.label(40, 180, "BPM");
  d.label(202, 180, "TUNING");
  const bool bright = v.bpmSteady || v.bpmText == kDash;
  d.text(kBpmNumber.left, kBpmNumber.top, kBpmNumber.width, kBpmNumber.height, v.bpmText,
         FontRole::Number, bright ? colText : colSubtle, kLeft);
  d.button(halfBox.left, halfBox.top, halfBox.width, halfBox.height, "½×");
  d.button(doubleBox.left, doubleBox.top, doubleBox.width, doubleBox.height, "2×");
  if (meets(d, kTuningTexts)) {
    const int pw = d.textWidth("A=", FontRole::Number);
    d.text(202, 198, pw + 2, 40, "A=", FontRole::Number, colText, kLeft);
    if (v.tuneHz.empty()) {
      d.text(202 + pw, 198, 130 - pw, 40, kDash, FontRole::Number, colText, kLeft);
    } else {
      d.text(202 + pw, 198, 130 - pw, 40, v.tuneHz, FontRole::Number, colGood, kLeft);
    }
    d.text(202, 242, 126, 18, v.centsText, FontRole::Body, colSubtle, kLeftEllipsis);
    // Only the forms that relate the pitch to something ("… A=440", "… = …") are
    // worth the room; plain "cents flat/sharp" repeats the line above.
    if (v.tuneNote.find('=') != std::string::npos) {
      d.text(202, 260, 126, 16, v.tuneNote, FontRole::Small, colMuted, kLeftEllipsis);
    }
  }
}

// The chroma bars and, under them, the status detail or the On top note. The
// detail is measured first: the bars make way for it. The bars stand inside its
// area, so a paint that misses the area misses them too.
void drawBarsAndDetail(Drawing& d, const View& v, const Animation& a) {
  std::optional<DetailLayout> detail;
  if (!v.statusDetail.empty() && meets(d, kDetailArea)) {
    detail = layoutDetail(d, v.statusDetail);
  }

  // Chroma bars, C at the left; tones outside the key's scale dimmed, and all of
  // them while they only hold what was heard before capture stopped.
  const ColorRef dimTop = mix(colBackground, colBarTop, 0.38);
  const ColorRef dimBottom = mix(colBackground, colBarBottom, 0.38);
  const BarsPlace place = placeBars(detail ? &*detail : nullptr);
  for (int i = 0; i < 12 && place.room > 0; ++i) {
    const int h = barHeight(a.shownChroma[static_cast<std::size_t>(i)], place.room);
    const bool dim =
        place.held || (v.scaleTones.any() && !v.scaleTones.test(static_cast<std::size_t>(i)));
    d.gradientV(kBarLeft + kBarStep * i, place.base - h, kBarWidth, h, dim ? dimTop : colBarTop,
                dim ? dimBottom : colBarBottom);
  }

  if (!detail && !v.onTopNote.empty() && meets(d, kDetailArea)) {
    d.text(kDetailLeft, kDetailTop, kDetailWidth, kDetailBottom - kDetailTop, v.onTopNote,
           FontRole::Small, colSubtle, kWrapped);
  }
  if (detail) {
    // Where it reaches into the bar area: on the window's background.
    if (detail->y < kDetailTop) {
      d.fill(detail->x, detail->y, detail->w, detail->h, colBackground);
    }
    d.text(detail->x, detail->y, detail->w, detail->h, detail->text, FontRole::Small, colWarn,
           kWrapped);
  }
}

void drawElements(Drawing& d, const View& v, const Animation& a) {
  drawHeader(d, v);
  drawKey(d, v);
  drawCards(d, v);
  drawBarsAndDetail(d, v, a);
}

}  // namespace

}  // namespace tavrin
