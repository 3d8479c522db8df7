#include "ui/view.h"

#include <charconv>
#include <cmath>

#include "readings/texts.h"

namespace tavrin {

namespace {

// The thirteen texts in their fixed order; a repaint is due when this changes.
std::string signature(const View& v) {
  std::string s;
  for (const std::string* t : {&v.statusLine, &v.keyName, &v.keySummary, &v.bpmWhole, &v.bpmSummary,
                               &v.tuneSummary, &v.tuneNote, &v.statusDetail, &v.keyCamelot,
                               &v.altText, &v.bpmText, &v.tuneHz, &v.centsText}) {
    s += *t;
  }
  return s;
}

// Decimal text of round(x). The tempo factor has no bound, so a long run of 2×
// presses can take the tempo past what a 64-bit whole number holds; print those
// digits directly instead of converting out of range.
std::string wholeText(double x) {
  const double r = std::round(x);
  if (r > -9.2e18 && r < 9.2e18) return itoa(static_cast<std::int64_t>(r));
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 0);
  return res.ec == std::errc{} ? std::string(buf, res.ptr) : std::string();
}

void refreshTuning(View& v, const Snapshot& s, const std::optional<KeyResult>& heldBefore) {
  const double hz = 440 * std::pow(2.0, s.tCents / 1200);
  v.tuneSummary = "A = " + ftoa1(hz) + " Hz";
  const std::optional<KeyResult>& key = s.key ? s.key : heldBefore;
  v.tuneNote = tuningLabel(static_cast<std::int64_t>(std::round(s.tCents)), key);
  const double whole = std::round(hz);
  v.tuneHz = std::fabs(hz - whole) < 0.05 ? itoa(static_cast<std::int64_t>(whole)) : ftoa1(hz);
  const double c = std::round(s.tCents * 10) / 10;
  if (c == 0) {
    v.centsText = "in tune";
  } else {
    v.centsText = c < 0 ? "\u2212" : "+";  // a true minus sign here, unlike the tuning label
    v.centsText += ftoa1(std::fabs(c));
    v.centsText += " cents";
  }
  if (s.tConf < 0.25) v.tuneNote += " \u00B7 unsure";
}

void refreshStatus(View& v, const Snapshot& s, const CaptureStatus& st) {
  v.statusDetail = "";
  if (!st.capturing) {
    if (st.statusText == kStatusStarting) {
      v.statusLine = kStatusStarting;
      v.statusColor = colMuted;
    } else {
      v.statusLine = "No audio";
      v.statusColor = colWarn;
      v.statusDetail = "Can't hear the PC's audio output (" + st.statusText + "). " + kSoundAdvice;
    }
  } else if (st.statusText == kStatusSwitching) {
    // From the moment capture notices a new default output until it sounds.
    v.statusLine = kStatusSwitching;
    v.statusColor = colAccent;
  } else if (s.silent > kPauseAfterSeconds) {
    // heldKey is still the one from earlier refreshes here.
    v.statusLine = v.heldKey ? "Paused" : "Waiting for audio";
    v.statusColor = colMuted;
  } else if (s.key || s.bpm) {
    v.statusLine = "Listening";
    v.statusColor = colGood;
  } else {
    v.statusLine = "Analyzing…";
    v.statusColor = colAccent;
  }
}

std::bitset<12> scaleOf(std::int64_t tonic, bool minor) {
  static constexpr int majorSteps[7] = {0, 2, 4, 5, 7, 9, 11};
  static constexpr int minorSteps[7] = {0, 2, 3, 5, 7, 8, 10};
  std::bitset<12> tones;
  for (int s : minor ? minorSteps : majorSteps) {
    tones.set(static_cast<std::size_t>((tonic + s) % 12));
  }
  return tones;
}

}  // namespace

bool tick(View& v, Exchange& ex, TopWindow& win) {
  const std::string before = signature(v);
  // Two separate copies: the locks are never held together.
  const Snapshot s = readSnapshot(ex);
  const CaptureStatus st = readStatus(ex);

  if (s.hasTune) refreshTuning(v, s, v.heldKey);
  refreshStatus(v, s, st);

  double m = 0;
  for (double c : s.chroma) m = std::max(m, c);
  if (m > 0) {
    for (std::size_t i = 0; i < 12; ++i) v.normChroma[i] = s.chroma[i] / m;
  }

  // Keep the last key and tempo on show; mark them when the newest copy lacks them.
  if (s.key) v.heldKey = s.key;
  if (s.bpm) v.heldBpm = s.bpm;
  const bool keyStale = !s.key && v.heldKey;
  const bool bpmStale = !s.bpm && v.heldBpm;

  if (v.heldKey) {
    const KeyResult& k = *v.heldKey;
    v.keyName = keyShort(k.Tonic, k.Minor);
    v.keyCamelot = camelot(k.Tonic, k.Minor);
    v.altText =
        "alt: " + keyShort(k.AltTonic, k.AltMinor) + " · " + camelot(k.AltTonic, k.AltMinor);
    v.keySummary = keyStale ? std::string("updating…")
                            : keyLong(k.Tonic, k.Minor) + " · " + camelot(k.Tonic, k.Minor) +
                                  "  ·  alt " + keyShort(k.AltTonic, k.AltMinor);
    v.scaleTones = scaleOf(k.Tonic, k.Minor);
  }

  if (v.heldBpm) {
    const BPMResult& t = *v.heldBpm;
    const double b = t.Value * v.bpmFactor;
    v.bpmWhole = wholeText(b);
    const char* word = bpmStale ? "updating…" : t.Stable ? "stable" : "settling…";
    v.bpmText = bpmString(b);
    v.bpmSummary = v.bpmText + " BPM · " + word;
    v.bpmSteady = t.Stable && !bpmStale;
  }

  if (v.heldKey && v.heldBpm) {
    const KeyResult& k = *v.heldKey;
    setTitle(v, win,
             keyShort(k.Tonic, k.Minor) + " " + camelot(k.Tonic, k.Minor) + " · " + v.bpmWhole +
                 " BPM — Tavrin");
  } else {
    setTitle(v, win, "Tavrin");
  }

  return signature(v) != before;
}

void setTitle(View& v, TopWindow& win, const std::string& text) {
  if (text == v.lastTitle) return;
  v.lastTitle = text;
  win.setTitle(text);
}

void resetAll(View& v, Exchange& ex) {
  v.heldKey.reset();
  v.heldBpm.reset();
  v.bpmFactor = 1;
  v.keyName = v.bpmWhole = v.bpmText = "—";
  v.keySummary.clear();
  v.bpmSummary.clear();
  v.tuneSummary.clear();
  v.tuneNote.clear();
  v.keyCamelot.clear();
  v.altText.clear();
  v.tuneHz.clear();
  v.centsText.clear();
  v.bpmSteady = false;
  v.normChroma.fill(0);
  v.scaleTones.reset();
  // Only now: the capture thread may act on the new generation at once, and the
  // refresh must not find results of the old one still in the view.
  ex.resetGen.fetch_add(1);
}

void onTopChanged(View& v, TopWindow& win, bool above) {
  if (v.pinned == above && v.onTopNote.empty()) return;
  v.pinned = above;
  v.onTopNote.clear();
  win.invalidate();
}

std::intptr_t packPosition(int x, int y) {
  return static_cast<std::intptr_t>(
      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
      static_cast<std::uint16_t>(x));
}

void click(View& v, Exchange& ex, TopWindow& win, double uiScale, std::intptr_t lParam) {
  // Low word x, next word y, each a signed 16-bit device coordinate.
  const auto dx = static_cast<std::int16_t>(static_cast<std::uint16_t>(lParam & 0xFFFF));
  const auto dy = static_cast<std::int16_t>(static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF));
  const int x = static_cast<int>(std::round(dx / uiScale));
  const int y = static_cast<int>(std::round(dy / uiScale));

  if (halfBox.hit(x, y)) {
    v.bpmFactor = 0.5 * v.bpmFactor;
  } else if (doubleBox.hit(x, y)) {
    v.bpmFactor = 2 * v.bpmFactor;
  } else if (resetBox.hit(x, y)) {
    resetAll(v, ex);
  } else if (topBox.hit(x, y)) {
    // The mark shows the window's state, never just the request.
    switch (win.askOnTop(!v.pinned)) {
      case OnTopAnswer::Done:
        v.pinned = !v.pinned;
        v.onTopNote.clear();
        break;
      case OnTopAnswer::Asked:
        v.onTopNote.clear();
        break;
      case OnTopAnswer::Cannot:
        v.pinned = false;
        v.onTopNote = kOnTopUnavailable;
        break;
    }
  } else {
    return;
  }
  tick(v, ex, win);
  win.invalidate();
}

}  // namespace tavrin
