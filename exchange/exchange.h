#pragma once
// Where the capture thread and the window thread meet: the latest snapshot of the
// analyzer's results (under snapMu), the capture status (under statusMu) and the
// reset generation (atomic). One Exchange lives in main and is passed by
// reference; tests make their own. The two mutexes are never held together and
// neither is held across a call into the platform or the analyzer.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "analysis/analyzer.h"

namespace tavrin {

struct Snapshot {
  std::int64_t gen = 0;  // reset generation the analyzer had adopted
  std::optional<KeyResult> key;
  std::optional<BPMResult> bpm;
  float rms = 0;
  std::array<double, 12> chroma{};
  double silent = 0;  // seconds of silence
  bool hasTune = false;
  double tCents = 0;
  double tConf = 0;
};

// The capture status as the window reads it: a copy of both fields, taken together.
struct CaptureStatus {
  std::string statusText;
  bool capturing = false;
};

inline constexpr const char* kStatusStarting = "Starting…";
// Written by the capture side from the moment it notices a new default output
// until that output delivers sound; the window shows it as its status.
inline constexpr const char* kStatusSwitching = "Switching audio device…";
// The window reads more silence than this (Snapshot::silent) as a pause.
inline constexpr double kPauseAfterSeconds = 1;

struct Exchange {
  std::mutex snapMu;
  Snapshot latestSnap;  // guarded by snapMu

  std::mutex statusMu;
  std::string statusText = kStatusStarting;  // guarded by statusMu
  bool capturing = false;                    // guarded by statusMu

  std::atomic<std::int64_t> resetGen{0};
};

// Capture thread, after every block: copy the analyzer's reading and replace
// latestSnap whole. All copying happens before the lock is taken.
void publish(Exchange& ex, const Reading& r, std::int64_t gen);

// Window thread: copy latestSnap under snapMu, release it, then load resetGen; a
// copy of another generation reads as the empty snapshot.
Snapshot readSnapshot(Exchange& ex);

// Window thread: copy the status pair under statusMu.
CaptureStatus readStatus(Exchange& ex);

// Capture thread: write the status pair in one step under statusMu.
void setStatus(Exchange& ex, std::string text, bool capturing);
// Capture thread: write the text alone, leaving `capturing` as it is.
void setStatusText(Exchange& ex, std::string text);

}  // namespace tavrin
