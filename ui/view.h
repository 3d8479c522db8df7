#pragma once
// The view model: every text, colour and flag the window draws, rebuilt by tick()
// from a copy of the latest snapshot and the capture status, and changed by the
// four controls through click(). Window thread only.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/analyzer.h"
#include "capture/exchange.h"
#include "ui/palette.h"
#include "ui/platform.h"

namespace tavrin {

// The closing advice of the "No audio" detail: where to look in the sound
// settings of the system the program runs on.
inline constexpr const char* kWindowsSoundAdvice =
    "Make sure a speaker or headphone device is enabled in Windows Sound settings.";
inline constexpr const char* kLinuxSoundAdvice =
    "Make sure a speaker or headphone device is enabled in your system's sound settings.";
#ifdef _WIN32
inline constexpr const char* kSoundAdvice = kWindowsSoundAdvice;
#else
inline constexpr const char* kSoundAdvice = kLinuxSoundAdvice;
#endif

// A control rectangle in logical pixels.
struct box {
  int left, top, width, height;
  constexpr bool hit(int x, int y) const {
    return left <= x && x < left + width && top <= y && y < top + height;
  }
};

inline constexpr box halfBox{40, 246, 38, 24};
inline constexpr box doubleBox{84, 246, 38, 24};
inline constexpr box topBox{16, 7, 62, 22};
inline constexpr box resetBox{86, 7, 50, 22};

struct view {
  std::string statusLine = kStatusStarting;
  ColorRef statusColor = colMuted;
  std::string statusDetail;
  std::string keyName = "—";
  std::string keyCamelot;
  std::string altText;
  std::string keySummary;
  std::string bpmText = "—";
  std::string bpmWhole = "—";
  std::string bpmSummary;
  bool bpmSteady = false;
  double bpmFactor = 1;
  std::optional<KeyResult> heldKey;
  std::optional<BPMResult> heldBpm;
  std::array<double, 12> normChroma{};
  std::bitset<12> scaleTones;
  std::string tuneSummary;
  std::string tuneHz;
  std::string centsText;
  std::string tuneNote;
  bool pinned = false;

  std::string lastTitle;  // last text handed to the platform by setTitle
};

// Glided chroma bars; never reset.
struct animation {
  std::array<double, 12> shownChroma{};
};

// Rebuild the view; true when any of its texts changed.
bool tick(view& v, Exchange& ex, WindowPlatform& p, const windowState& w);
// A left-button press at the packed client position lParam (device pixels).
void click(view& v, Exchange& ex, WindowPlatform& p, const windowState& w, std::intptr_t lParam);
// Sets the main window's title, calling the platform only on a change.
void setTitle(view& v, WindowPlatform& p, const windowState& w, const std::string& text);
// The Reset command: clear the view, then advance the reset generation.
void resetAll(view& v, Exchange& ex);

// One glide step of every bar toward normChroma; true when a repaint is needed.
bool animate(animation& a, const view& v);
// Moves shown a fraction toward target (snapping when closer than 0.0005);
// returns the distance before the step.
double approach(double& shown, double target, double fraction);

}  // namespace tavrin
