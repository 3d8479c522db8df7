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
#include "exchange/exchange.h"
#include "ui/geometry.h"
#include "ui/palette.h"

namespace tavrin {

// A control rectangle in logical pixels.
struct Box {
  int left, top, width, height;
  constexpr bool hit(int x, int y) const {
    return left <= x && x < left + width && top <= y && y < top + height;
  }
};

inline constexpr Box halfBox{40, 246, 38, 24};
inline constexpr Box doubleBox{84, 246, 38, 24};
inline constexpr Box topBox{16, 7, 62, 22};
inline constexpr Box resetBox{86, 7, 50, 22};

// How a window answers a request to stay above other windows (or not): done
// at once; asked of a window manager, which reports the state it sets later
// (onTopChanged); or not possible there.
enum class OnTopAnswer { Done, Asked, Cannot };

// What the view changes on its window: the title, whether it stays above
// other windows, and a repaint of the whole client area.
class TopWindow {
 public:
  virtual ~TopWindow() = default;
  virtual void setTitle(const std::string& text) = 0;  // UTF-8
  virtual void setOnTop(bool on) = 0;
  // The request On top's click makes; by default setOnTop, done at once.
  virtual OnTopAnswer askOnTop(bool on) {
    setOnTop(on);
    return OnTopAnswer::Done;
  }
  virtual void invalidate() = 0;
};

// Said under the bars when the window manager cannot keep a window on top.
inline constexpr const char* kOnTopUnavailable =
    "On top: the window manager cannot keep windows above others.";

// The advice that ends the "No audio" detail, in the words of each platform;
// kSoundAdvice is the one of the platform this build runs on.
inline constexpr const char* kAdviceWindows =
    "Make sure a speaker or headphone device is enabled in Windows Sound settings.";
inline constexpr const char* kAdviceLinux =
    "Make sure the sound server (PipeWire or PulseAudio) is running and an output device is "
    "enabled in the Sound settings.";
#ifdef _WIN32
inline constexpr const char* kSoundAdvice = kAdviceWindows;
#else
inline constexpr const char* kSoundAdvice = kAdviceLinux;
#endif

struct View {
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
  bool pinned = false;    // the window stays above others, as last known
  std::string onTopNote;  // why On top did nothing; empty as a rule

  std::string lastTitle;  // last text handed to the platform by setTitle
};

// Glided chroma bars; never reset.
struct Animation {
  std::array<double, 12> shownChroma{};
};

// Rebuild the view; true when any of its texts changed.
bool tick(View& v, Exchange& ex, TopWindow& win);
// A left-button press at the packed client position lParam (device pixels: x in
// the low 16 bits, y in the next 16, each signed), on a window at uiScale.
void click(View& v, Exchange& ex, TopWindow& win, double uiScale, std::intptr_t lParam);
// The window's real On top state, as its window manager reports it (after a
// request of On top or a change of its own).
void onTopChanged(View& v, TopWindow& win, bool above);
// Packs a client position as click() takes it.
std::intptr_t packPosition(int x, int y);
// Sets the main window's title, calling the platform only on a change.
void setTitle(View& v, TopWindow& win, const std::string& text);
// The Reset command: clear the view, then advance the reset generation.
void resetAll(View& v, Exchange& ex);

// One glide step of every bar toward normChroma; true when a repaint is needed.
bool animate(Animation& a, const View& v);
// Every bar exactly on its target: until a target moves, glide steps change nothing.
bool atRest(const Animation& a, const View& v);
// Moves shown a fraction toward target (snapping when closer than 0.0005);
// returns the distance before the step.
double approach(double& shown, double target, double fraction);

}  // namespace tavrin
