// Following a new piece of music that begins without a pause.
//
// 1. Once a second the watch summarises the music; where the last 4 seconds are
//    unlike the 8 before them, or sound returns after a short gap, a new piece is
//    suspected.
// 2. A fresh analysis starts at the suspected start, fed those seconds again
//    from the backlog, and then every sample beside this one.
//    A later, stronger suspicion of the same change moves its start closer to
//    the change. For its first seconds its chroma forgets sooner.
// 3. After each of its estimates it is judged against the reading from before
//    the start: a key of its own, heard for 2 s, on notes that do not match the
//    old chroma, and a steady tempo (stable, or its last few candidates on the
//    value shown) that is not the old one on any level of the same metre; then
//    it takes over and the window shows what a fresh start after a pause
//    would. A fresh analysis that hears no beat at all takes over on its key
//    alone, with no tempo, once the old beat has stopped too. Otherwise it is
//    dropped after kFreshMaxSeconds and nothing the user sees has changed.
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

// How strongly the watch suspects: the larger of the two novelties, each over
// its threshold (1 at the threshold).
double suspicion(const Novelty& n) {
  return std::max(n.timbre / kPieceTimbreNovelty, n.chroma / kPieceChromaNovelty);
}

// Whether tempo a is 4:3 or 3:4 of b, within kFreshTempoRatio.
bool threesOf(double a, double b) {
  if (!(a > 0) || !(b > 0)) return false;
  const double limit = std::log(kFreshTempoRatio);
  for (const double m : {4.0 / 3.0, 3.0 / 4.0})
    if (std::fabs(std::log(a / (b * m))) <= limit) return true;
  return false;
}

}  // namespace

// The fresh analysis's tempo as evidence: its shown value, once stable, or
// once its last kFreshTempoAgree candidates all lie within 1 BPM of it.
std::optional<double> Analyzer::settlingTempo() const {
  if (!BPM) return std::nullopt;
  if (BPM->Stable) return BPM->Value;
  const std::int64_t n = kFreshTempoAgree;
  const auto& r = tempoRecent;
  if (n <= 0 || static_cast<std::int64_t>(r.size()) < n) return std::nullopt;
  for (auto it = r.end() - n; it != r.end(); ++it)
    if (!(std::fabs(it->bpm - BPM->Value) <= kAgreeSpanBpm)) return std::nullopt;
  return BPM->Value;
}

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
    startFresh(1, 0.0);
    return;
  }
  if (!watch.judged()) return;
  // A fresh analysis already running gives way to a later suspicion only once
  // the watch's earlier window lies wholly after its start: the new change is
  // another one, not the same seen again.
  const std::int64_t second = watch.hopsPerSecond();
  const double how = suspicion(watch.latest());
  if (freshOn && hopCount - freshStartHop < (kPieceBeforeSeconds + kPieceAfterSeconds) * second) {
    // The same change seen a second later, and more strongly: the windows now
    // split closer to it, so the fresh analysis starts again from there.
    if (freshNovelty > 0 && how > freshNovelty &&
        hopCount - freshStartHop <= kPieceAfterSeconds * second + second)
      startFresh(kPieceAfterSeconds * second, how);
    return;
  }
  if (how >= 1.0) startFresh(kPieceAfterSeconds * second, how);
}

void Analyzer::startFresh(std::int64_t backHops, double novelty) {
  Analyzer& c = *fresh;
  // A later start of a fresh analysis that already reads another key and hears
  // no beat (the start of a piece without one) is still judged against the
  // reading from before the first: this one's analysis has taken in part of
  // the new piece since.
  const bool carry = freshOn && freshDisagreeing >= kFreshDisagreeEstimates &&
                     c.estimateCount - c.candidateEstimate >= kFreshDisagreeEstimates;
  if (!carry) {
    keyBefore = Key;
    bpmBefore = BPM;
    chromaBefore = Chroma;
  }
  c.reset();
  c.quickChromaSteps = static_cast<std::int64_t>(kFreshQuickChromaSeconds * fps /
                                                 static_cast<double>(kChromaEveryHops));
  c.silentHops = 0;
  c.SilentSeconds = 0;
  c.RMS = 0;
  c.candidateEstimate = c.estimateCount;
  freshOn = true;
  freshStartHop = hopCount - backHops;
  freshJudged = c.estimateCount;
  freshDisagreeing = 0;
  freshNovelty = novelty;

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
  // the old chroma, for kFreshDisagreeEstimates estimates in a row, and a
  // steady tempo of its own. Either alone happens inside one piece (a bridge in
  // the relative key; a part that beats in thirds). Under a tempo clearly of its
  // own (not on the old metre, nor 4:3 of it) notes closer to the old ones
  // count: two pieces in neighbouring keys, or a crossfade whose first seconds
  // the fresh chroma still holds.
  const double match = pearson(c.Chroma, chromaBefore);
  const auto tempo = c.settlingTempo();
  const bool clearTempo = tempo && bpmBefore && otherTempo(*tempo, bpmBefore->Value) &&
                          !threesOf(*tempo, bpmBefore->Value);
  const bool newKey = c.Key && keyBefore && !sameKey(*c.Key, *keyBefore) &&
                      (match < kFreshChromaMatch || (clearTempo && match < kFreshChromaNear));
  // A tempo 4:3 or 3:4 of the old one may be the same beat felt in threes (a
  // part in 6/8, a shuffle): then the notes must differ clearly as well.
  const bool newTempo = tempo && bpmBefore && otherTempo(*tempo, bpmBefore->Value) &&
                        (!threesOf(*tempo, bpmBefore->Value) || match < kFreshChromaFar);
  freshDisagreeing = newKey ? freshDisagreeing + 1 : 0;
  // No tempo candidate for kFreshNoBeatSeconds past the fresh analysis's own
  // length gate, nor in this one for as long: the old beat has stopped and
  // nothing took its place.
  const auto quiet =
      static_cast<std::int64_t>(std::round(kFreshNoBeatSeconds / kEstimateEverySeconds));
  const auto rise = watch.levelRise(static_cast<std::int64_t>(kFreshNoBeatSeconds));
  const bool beatStopped = freshNovelty > 0 && age >= kTempoMinSeconds + kFreshNoBeatSeconds &&
                           c.estimateCount - c.candidateEstimate >= quiet &&
                           estimateCount - candidateEstimate >= quiet && rise &&
                           *rise > -kFreshNoBeatFall;
  if (freshDisagreeing >= kFreshDisagreeEstimates && newTempo) {
    adoptFresh();
  } else if (freshDisagreeing >= kFreshDisagreeEstimates && beatStopped) {
    // A new piece without a beat: its key, and no tempo, as a fresh start on it
    // would show.
    Analyzer& f = *fresh;
    std::fill(f.tempoVotes.begin(), f.tempoVotes.end(), 0.0);
    f.tempoRecent.clear();
    f.tempoWinner = 0;
    f.BPM.reset();
    adoptFresh();
  } else if (age >= kFreshMaxSeconds) {
    // The watch goes on: its windows (12 s) lie wholly after the dropped
    // start, so a suspicion from here on is another change, and a piece that
    // begins right now is not missed for the 12 s a cleared watch needs.
    dropFresh();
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
  std::swap(quickChromaSteps, c.quickChromaSteps);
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
