// Following a new piece of music that begins without a pause.
//
// 1. Once a second the watch summarises the music; where the last 4 seconds are
//    unlike the 8 before them, or sound returns after a short gap, a new piece is
//    suspected.
// 2. A fresh analysis starts at the suspected start, fed those seconds again
//    from the backlog, and then every sample beside this one.
//    A later, stronger suspicion of the same change moves its start closer to
//    the change. For its first seconds its chroma forgets sooner, and (started
//    by the watch) its tempo takes no candidate on the old beat's metre: in a
//    crossfade the old beat still sounds there.
// 3. After each of its estimates it is judged against the reading from before
//    the start: a key of its own, heard for 2 s, on notes that do not match the
//    old chroma, and a steady tempo (stable, or its last few candidates on the
//    value shown) that is not the old one on any level of the same metre; then
//    it takes over. At a take-over the new piece's start is located hop by hop
//    and the backlog is heard again from there with the usual settings: the
//    window shows the notes a fresh start there would show, and the fresh
//    analysis's beat, on which it was judged. A fresh analysis that hears no beat at all takes over
//    on its key alone, with no tempo, once the old beat has stopped too. Otherwise it is dropped
//    after kFreshMaxSeconds and nothing the user sees has changed.
#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/analyzer.h"
#include "analysis/constants.h"
#include "analysis/key.h"
#include "analysis/tempo_vote.h"

namespace tavrin {

namespace {

bool sameKey(const KeyResult& a, const KeyResult& b) {
  return a.Tonic == b.Tonic && a.Minor == b.Minor;
}

// Whether tempo a is none of b, its double or half, or 3:2 or 2:3 of it (the
// beat heard on another level of the same metre), within kFreshTempoRatio.
// False unless both are positive.
bool otherTempo(double a, double b) {
  return a > 0 && b > 0 && !sameMetre(a, b);
}

// How strongly the watch suspects: the larger of the two novelties, each over
// its threshold (1 at the threshold).
double suspicion(const Novelty& n) {
  return std::max(n.timbre / kPieceTimbreNovelty, n.chroma / kPieceChromaNovelty);
}

// Whether tempo a is 4:3 or 3:4 of b, or 5:8 or 8:5 of it (5:4 of its half,
// 4:5 of its double), within kFreshTempoRatio: the same pulse grouped another
// way, as a passage of one song may be read.
bool threesOf(double a, double b) {
  static constexpr double kThrees[] = {4.0 / 3.0, 3.0 / 4.0, 5.0 / 8.0, 8.0 / 5.0};
  return onRatios(a, b, kThrees);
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
  // This hop's band levels, kept beside its samples for locateStart.
  const std::int64_t slot = (hopCount - 1) % backlogHops;
  hopSounded[static_cast<std::size_t>(slot)] = sounding ? 1 : 0;
  std::copy_n(prevLog.begin(), std::min<std::size_t>(prevLog.size(), kOnsetBands),
              hopLevels.begin() + slot * kOnsetBands);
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
  // Started by the watch, the fresh analysis may begin while the old piece
  // still sounds (a crossfade): for its first seconds its tempo takes no
  // candidate on the old beat's metre, so the old beat's early votes do not
  // hold it there. After a gap the old beat has stopped.
  if (novelty > 0 && bpmBefore) {
    c.oldBeatBpm = bpmBefore->Value;
    c.oldBeatEstimates =
        static_cast<std::int64_t>(std::round(kFreshOldBeatSeconds / kEstimateEverySeconds));
  }
  freshOn = true;
  freshStartHop = hopCount - backHops;
  freshJudged = c.estimateCount;
  freshDisagreeing = 0;
  freshNearDisagreeing = 0;
  freshNovelty = novelty;

  feedBacklog(c, backHops);
}

void Analyzer::feedBacklog(Analyzer& into, std::int64_t hops) const {
  // The newest `hops` hops, oldest first, from the ring.
  const auto size = static_cast<std::int64_t>(backlog.size());
  const std::int64_t n = std::min(hops * kHop, size);
  std::int64_t at = (backlogPos - n + size) % size;
  std::int64_t left = n;
  while (left > 0) {
    const std::int64_t k = std::min(left, size - at);
    into.feedHops(std::span<const float>(backlog.data() + at, static_cast<std::size_t>(k)));
    at = (at + k) % size;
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
  const bool ownTempo = tempo && bpmBefore && otherTempo(*tempo, bpmBefore->Value);
  const bool inThrees = ownTempo && threesOf(*tempo, bpmBefore->Value);
  const bool clearTempo = ownTempo && !inThrees;
  const bool newKey = c.Key && keyBefore && !sameKey(*c.Key, *keyBefore) &&
                      (match < kFreshChromaMatch || (clearTempo && match < kFreshChromaNear));
  // A tempo 4:3 or 3:4 (or 5:8, 8:5) of the old one may be the same beat felt in threes (a
  // part in 6/8, a shuffle): then the notes must differ clearly as well.
  const bool newTempo = ownTempo && (!inThrees || match < kFreshChromaFar);
  freshDisagreeing = newKey ? freshDisagreeing + 1 : 0;
  // The same count on the looser match alone: once a tempo clearly of its own
  // arrives, the estimates before it that read another key on notes near the
  // old ones count as well.
  const bool nearKey =
      c.Key && keyBefore && !sameKey(*c.Key, *keyBefore) && match < kFreshChromaNear;
  freshNearDisagreeing = nearKey ? freshNearDisagreeing + 1 : 0;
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
  // Where the new piece began: right after a gap, or the hop near the
  // suspected start where the music changed most.
  const auto start = [&] { return freshNovelty > 0 ? locateStart(freshStartHop) : freshStartHop; };
  if ((freshDisagreeing >= kFreshDisagreeEstimates && newTempo) ||
      (freshNearDisagreeing >= kFreshDisagreeEstimates && clearTempo)) {
    replayFresh(start());
    adoptFresh();
  } else if (freshDisagreeing >= kFreshDisagreeEstimates && beatStopped) {
    // A new piece without a beat: its key, and no tempo, as a fresh start on it
    // would show.
    replayFresh(start());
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

std::int64_t Analyzer::locateStart(std::int64_t guess) {
  const auto w = static_cast<std::int64_t>(std::round(kPieceLocateWindowSeconds * fps));
  const auto r = static_cast<std::int64_t>(std::round(kPieceLocateSeconds * fps));
  // Up to a second after the guess: the watch's window splits at most that far
  // before a change it saw. Later, a piece's own next part (drums coming in)
  // can move the levels more than the join did.
  const std::int64_t second = watch.hopsPerSecond();
  // Both windows of a candidate lie among the hops the backlog holds.
  const std::int64_t oldest = std::max<std::int64_t>(0, hopCount - backlogHops);
  const std::int64_t lo = std::max(guess - r, oldest + w);
  const std::int64_t hi = std::min(guess + second, hopCount - w);
  if (w <= 0 || lo > hi) return guess;

  // Running sums from hop lo - w on: the sounding hops and their band levels.
  constexpr std::int64_t kRow = kOnsetBands + 1;
  const std::int64_t first = lo - w;
  const std::int64_t n = hi + w - first;
  if ((n + 1) * kRow > static_cast<std::int64_t>(locateSums.size())) return guess;
  std::fill_n(locateSums.begin(), kRow, 0.0);
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t slot = (first + i) % backlogHops;
    const double* prev = locateSums.data() + i * kRow;
    double* next = locateSums.data() + (i + 1) * kRow;
    const bool sounded = hopSounded[static_cast<std::size_t>(slot)] != 0;
    next[0] = prev[0] + (sounded ? 1.0 : 0.0);
    const float* lv = hopLevels.data() + slot * kOnsetBands;
    for (std::int64_t b = 0; b < kOnsetBands; ++b)
      next[b + 1] = prev[b + 1] + (sounded ? static_cast<double>(lv[b]) : 0.0);
  }
  // Mean levels over hops [a, b) of the sums' hops.
  const auto sums = [&](std::int64_t i) { return locateSums.data() + (i - first) * kRow; };
  std::int64_t best = guess;
  double bestScore = -1;
  for (std::int64_t s = lo; s <= hi; ++s) {
    const double* a0 = sums(s - w);
    const double* a1 = sums(s);
    const double* b1 = sums(s + w);
    const double na = a1[0] - a0[0];
    const double nb = b1[0] - a1[0];
    // Mostly quiet on either side: a gap, which is judged on its own.
    if (2 * na < static_cast<double>(w) || 2 * nb < static_cast<double>(w)) continue;
    double e = 0;
    for (std::int64_t b = 1; b < kRow; ++b) {
      const double d = (b1[b] - a1[b]) / nb - (a1[b] - a0[b]) / na;
      e += d * d;
    }
    if (e > bestScore) {
      bestScore = e;
      best = s;
    }
  }
  return best;
}

void Analyzer::replayFresh(std::int64_t from) {
  Analyzer& r = *replay;
  from = std::clamp(from, hopCount - backlogHops, hopCount);
  r.reset();
  r.silentHops = 0;
  r.SilentSeconds = 0;
  r.RMS = 0;
  feedBacklog(r, hopCount - from);
  // Too little heard from there for a key of its own: the fresh analysis's
  // notes stand.
  if (!r.Key) return;
  freshStartHop = from;
  // So they do where the watch started the fresh analysis and the replay reads
  // the old key while the fresh analysis, judged on another, does not: from a
  // start located inside a crossfade the replay still hears the old piece's
  // notes, and the take-over was judged against that key. (After a gap the
  // replay starts where the fresh analysis did and hears only the new piece.)
  Analyzer& c = *fresh;
  if (freshNovelty > 0 && keyBefore && sameKey(*r.Key, *keyBefore) && c.Key &&
      !sameKey(*c.Key, *keyBefore))
    return;
  std::swap(c.Chroma, r.Chroma);
  std::swap(c.chromaTick, r.chromaTick);
  std::swap(c.quickChromaSteps, r.quickChromaSteps);
  std::swap(c.tuneRe, r.tuneRe);
  std::swap(c.tuneIm, r.tuneIm);
  std::swap(c.tuneN, r.tuneN);
  std::swap(c.HasTuning, r.HasTuning);
  std::swap(c.TuningCents, r.TuningCents);
  std::swap(c.TuningConf, r.TuningConf);
  std::swap(c.Key, r.Key);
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
  std::swap(oldBeatEstimates, c.oldBeatEstimates);
  std::swap(oldBeatBpm, c.oldBeatBpm);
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
