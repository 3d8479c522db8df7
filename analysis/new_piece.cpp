// Following a new piece of music that begins without a pause.
//
// 1. Once a second the watch summarises the music; where the last 4 seconds are
//    unlike the 8 before them, or sound returns after a short gap, a new piece is
//    suspected.
// 2. A fresh analysis starts at the suspected start, fed those seconds again
//    from the backlog, and then every sample beside this one.
// 3. After each of its estimates it is judged against the reading from before
//    the start: a key of its own, heard long enough, on notes that do not match
//    the old chroma, or a stable tempo that is not the old one (nor its double or
//    half), and it takes over; the window then shows what a fresh start after a
//    pause would. Otherwise it is dropped after kFreshMaxSeconds and nothing
//    the user sees has changed.
#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/analyzer.h"
#include "analysis/constants.h"
#include "analysis/key.h"

namespace tavrin {

namespace {

bool sameKey(const KeyResult& a, const KeyResult& b) {
  return a.Tonic == b.Tonic && a.Minor == b.Minor;
}

// Whether tempo a is none of b, its double or half, or 3:2 or 2:3 of it (the
// beat heard on another level of the same metre), within kFreshTempoRatio.
bool otherTempo(double a, double b) {
  if (!(a > 0) || !(b > 0)) return false;
  const double limit = std::log(kFreshTempoRatio);
  for (const double m : {1.0, 2.0, 0.5, 1.5, 2.0 / 3.0}) {
    if (std::fabs(std::log(a / (b * m))) <= limit) return false;
  }
  return true;
}

}  // namespace

void Analyzer::keepBacklog(std::span<const float> x) {
  // A chunk is at most one hop, far shorter than the ring: one or two copies.
  const auto size = static_cast<std::int64_t>(backlog.size());
  while (!x.empty()) {
    const auto k = std::min(x.size(), static_cast<std::size_t>(size - backlogPos));
    std::copy_n(x.begin(), k, backlog.begin() + backlogPos);
    backlogPos = (backlogPos + static_cast<std::int64_t>(k)) % size;
    x = x.subspan(k);
  }
}

void Analyzer::followPiece() {
  const bool sounding = silentHops == 0;
  watch.hop(sounding, prevLog);
  if (freshOn) judgeFresh();
  // Only a piece with a settled reading of its own can be left behind: a key,
  // a stable tempo, and kPieceMinSeconds since it began.
  if (!Key || !BPM || !BPM->Stable ||
      static_cast<double>(hopCount - pieceStartHop) < kPieceMinSeconds * fps) {
    return;
  }
  // Sound after a short gap: the new piece, if it is one, starts right here.
  if (sounding && static_cast<double>(quietBefore) / fps >= kPieceGapSeconds) {
    startFresh(1);
    return;
  }
  if (!watch.judged()) return;
  // A fresh analysis already running gives way to a later suspicion only once
  // the watch's earlier window lies wholly after its start: the new change is
  // another one, not the same seen again.
  const std::int64_t second = watch.hopsPerSecond();
  if (freshOn && hopCount - freshStartHop < (kPieceBeforeSeconds + kPieceAfterSeconds) * second)
    return;
  const Novelty& n = watch.latest();
  if (n.timbre >= kPieceTimbreNovelty || n.chroma >= kPieceChromaNovelty)
    startFresh(kPieceAfterSeconds * second);
}

void Analyzer::startFresh(std::int64_t backHops) {
  Analyzer& c = *fresh;
  c.reset();
  c.silentHops = 0;
  c.SilentSeconds = 0;
  c.RMS = 0;
  keyBefore = Key;
  bpmBefore = BPM;
  chromaBefore = Chroma;
  freshOn = true;
  freshStartHop = hopCount - backHops;
  freshJudged = c.estimateCount;
  freshDisagreeing = 0;

  // The newest backHops hops, oldest first, from the ring.
  const auto size = static_cast<std::int64_t>(backlog.size());
  const std::int64_t n = std::min(backHops * kHop, size);
  std::int64_t from = (backlogPos - n + size) % size;
  std::int64_t left = n;
  while (left > 0) {
    const std::int64_t k = std::min(left, size - from);
    c.feedHops(std::span<const float>(backlog.data() + from, static_cast<std::size_t>(k)));
    from = (from + k) % size;
    left -= k;
  }
}

void Analyzer::judgeFresh() {
  const Analyzer& c = *fresh;
  if (c.estimateCount == freshJudged) return;
  freshJudged = c.estimateCount;
  const double age = static_cast<double>(hopCount - freshStartHop) / fps;

  // Both the notes and the beat must say it: a key of its own on notes unlike
  // the old chroma, and a stable tempo of its own. Either alone happens inside
  // one piece (a bridge in the relative key; a part that beats in thirds).
  const bool newKey = c.Key && keyBefore && !sameKey(*c.Key, *keyBefore) &&
                      pearson(c.Chroma, chromaBefore) < kFreshChromaMatch;
  const bool newTempo =
      c.BPM && c.BPM->Stable && bpmBefore && otherTempo(c.BPM->Value, bpmBefore->Value);
  freshDisagreeing = (newKey && newTempo) ? freshDisagreeing + 1 : 0;
  if (freshDisagreeing >= kFreshDisagreeEstimates) {
    adoptFresh();
  } else if (age >= kFreshMaxSeconds) {
    dropFresh();
    // The same seconds would only be suspected again.
    watch.clear();
  }
}

void Analyzer::adoptFresh() {
  Analyzer& c = *fresh;
  // Everything reset clears, exchanged; the stream's settings, counters and
  // scratch stay.
  std::swap(env, c.env);
  std::swap(envPos, c.envPos);
  std::swap(envCount, c.envCount);
  std::swap(prevLog, c.prevLog);
  std::swap(hist, c.hist);
  std::swap(sinceHop, c.sinceHop);
  std::swap(chromaTick, c.chromaTick);
  std::swap(frameTick, c.frameTick);
  std::swap(silentHops, c.silentHops);
  std::swap(SilentSeconds, c.SilentSeconds);
  std::swap(RMS, c.RMS);
  std::swap(Chroma, c.Chroma);
  std::swap(tempoVotes, c.tempoVotes);
  std::swap(tempoRecent, c.tempoRecent);
  std::swap(tempoWinner, c.tempoWinner);
  std::swap(Key, c.Key);
  std::swap(BPM, c.BPM);
  std::swap(tuneRe, c.tuneRe);
  std::swap(tuneIm, c.tuneIm);
  std::swap(tuneN, c.tuneN);
  std::swap(HasTuning, c.HasTuning);
  std::swap(TuningCents, c.TuningCents);
  std::swap(TuningConf, c.TuningConf);
  ++pieceCount;
  pieceStartHop = freshStartHop;
  dropFresh();
  watch.clear();
}

void Analyzer::dropFresh() {
  freshOn = false;
  keyBefore.reset();
  bpmBefore.reset();
}

}  // namespace tavrin
