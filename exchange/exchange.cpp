/*
 * Hands results and status between threads by copying whole values under a mutex, so that no
 * reader sees half an update.
 */
#include "exchange/exchange.h"

#include <utility>

namespace tavrin {

void publish(Exchange& ex, const Reading& r, std::int64_t gen) {
  Snapshot s;
  s.gen = gen;
  s.rms = r.RMS;
  s.chroma = r.Chroma;
  s.silent = r.SilentSeconds;
  s.hasTune = r.HasTuning;
  s.tCents = r.TuningCents;
  s.tConf = r.TuningConf;
  s.key = r.Key;  // private copies: the snapshot never refers to the analyzer
  s.bpm = r.BPM;
  std::lock_guard lock(ex.snapMu);
  ex.latestSnap = s;
}

Snapshot readSnapshot(Exchange& ex) {
  Snapshot s;
  {
    std::lock_guard lock(ex.snapMu);
    s = ex.latestSnap;
  }
  // Loaded after the copy, so a Reset that lands while the copy is being made still blanks it: a
  // snapshot of generation 3, checked once resetGen is 4, comes back empty.
  const std::int64_t g = ex.resetGen.load();
  if (s.gen != g) s = Snapshot{};  // computed before a Reset: show nothing of it
  return s;
}

CaptureStatus readStatus(Exchange& ex) {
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
