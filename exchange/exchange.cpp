#include "exchange/exchange.h"

#include <utility>

namespace tavrin {

void publish(Exchange& ex, const Analyzer& a, std::int64_t gen) {
  snapshot s;
  s.gen = gen;
  s.rms = a.RMS;
  s.chroma = a.Chroma;
  s.silent = a.SilentSeconds;
  s.hasTune = a.HasTuning;
  s.tCents = a.TuningCents;
  s.tConf = a.TuningConf;
  s.key = a.Key;  // private copies: the snapshot never refers to the analyzer
  s.bpm = a.BPM;
  std::lock_guard lock(ex.snapMu);
  ex.latestSnap = s;
}

snapshot readSnapshot(Exchange& ex) {
  snapshot s;
  {
    std::lock_guard lock(ex.snapMu);
    s = ex.latestSnap;
  }
  const std::int64_t g = ex.resetGen.load();
  if (s.gen != g) s = snapshot{};  // computed before a Reset: show nothing of it
  return s;
}

captureStatus readStatus(Exchange& ex) {
  std::lock_guard lock(ex.statusMu);
  return {ex.statusText, ex.capturing};
}

void setStatus(Exchange& ex, std::string text, bool capturing) {
  std::lock_guard lock(ex.statusMu);
  ex.statusText = std::move(text);
  ex.capturing = capturing;
}

void setStatusText(Exchange& ex, std::string text) {
  std::lock_guard lock(ex.statusMu);
  ex.statusText = std::move(text);
}

}  // namespace tavrin
