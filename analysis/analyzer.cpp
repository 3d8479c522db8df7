// Construction, reset and the hop schedule of the analysis engine.
#include "analysis/analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "analysis/constants.h"
#include "analysis/onset.h"

namespace tavrin {

void History::push(std::span<const float> x) {
  const std::size_t k = x.size();
  if (k == 0) return;
  if (k >= kSize) {
    std::memcpy(buf_.data(), x.data() + (k - kSize), kSize * sizeof(float));
    start_ = 0;
    return;
  }
  if (start_ + kSize + k > buf_.size()) {
    // Out of room: move the samples that stay back to the buffer's start.
    std::memmove(buf_.data(), buf_.data() + start_ + k, (kSize - k) * sizeof(float));
    start_ = 0;
  } else {
    start_ += k;
  }
  std::memcpy(buf_.data() + start_ + (kSize - k), x.data(), k * sizeof(float));
}

void History::clear() {
  std::fill(buf_.begin(), buf_.begin() + kSize, 0.0f);
  start_ = 0;
}

Analyzer::Analyzer(double rate, Simd simd)
    : sr(rate),
      fps(rate / static_cast<double>(kHop)),
      simd(simdRunnable(simd) ? simd : Simd::Plain),
      fOn(kOnsetFftSize, this->simd),
      fCh(kChromaFftSize, this->simd),
      bands(onsetBands(rate)) {
  // Everything reset zeroes is sized here, once.
  const auto envLen = static_cast<std::size_t>(kEnvelopeSeconds * fps);
  env.assign(envLen, 0.0f);
  prevLog.assign(bands.size(), 0.0f);
  tempoVotes.assign(static_cast<std::size_t>(kVoteBins), 0.0);
  tempoRecent.reserve(kRecentMax + 1);
  tx.assign(envLen, 0.0);
  tempoScratch.reserve(envLen);

  Generation = 0;
  reset();
}

Analyzer Analyzer::forStream(double rate) {
  const std::int64_t d = decimationFactor(rate);
  Analyzer a(rate / static_cast<double>(d));
  if (d > 1) {
    a.front = Decimator(d, rate);
    a.frontOut.assign(a.front.maxOutputs(Decimator::kChunk), 0.0f);
  }
  a.followPieces = true;
  a.watch.setup(a.fps);
  // The fresh analysis is fed the suspected piece's first seconds again, and at
  // a take-over the new piece is replayed from its located start: keep that
  // many hops of samples, and the band levels of each.
  a.backlogHops = static_cast<std::int64_t>(std::ceil(kPieceReplaySeconds * a.fps));
  a.backlog.assign(static_cast<std::size_t>(a.backlogHops * kHop), 0.0f);
  a.hopLevels.assign(static_cast<std::size_t>(a.backlogHops * kOnsetBands), 0.0f);
  a.hopSounded.assign(static_cast<std::size_t>(a.backlogHops), 0);
  const auto reach = static_cast<std::int64_t>(
      std::ceil((kPieceLocateSeconds + kPieceLocateWindowSeconds) * a.fps));
  a.locateSums.assign(static_cast<std::size_t>((2 * reach + 2) * (kOnsetBands + 1)), 0.0);
  a.fresh.emplace(Analyzer(a.sr, a.simd));
  a.replay.emplace(Analyzer(a.sr, a.simd));
  return a;
}

Analyzer Analyzer::carryOn(Analyzer&& old, double rate) {
  if (old.streamRate() == rate) return std::move(old);
  Analyzer a = forStream(rate);
  a.skipSilence(static_cast<std::int64_t>(std::round(old.SilentSeconds * a.fps)));
  a.RMS = old.RMS;
  if (old.Key || old.BPM) {
    a.Key = old.Key;
    a.BPM = old.BPM;
    a.Chroma = old.Chroma;
    a.HasTuning = old.HasTuning;
    a.TuningCents = old.TuningCents;
    a.TuningConf = old.TuningConf;
  }
  return a;
}

Reading Analyzer::reading() const {
  return Reading{Key,       BPM,         Chroma,     RMS,       SilentSeconds,
                 HasTuning, TuningCents, TuningConf, Generation};
}

void Analyzer::envelope(std::vector<double>& out) const {
  const std::int64_t n = envCount;
  const auto len = static_cast<std::int64_t>(env.size());
  const std::int64_t s = (envPos + len - n) % len;
  out.assign(static_cast<std::size_t>(n), 0.0);
  for (std::int64_t i = 0; i < n; ++i)
    out[static_cast<std::size_t>(i)] = env[static_cast<std::size_t>((s + i) % len)];
}

void Analyzer::reset() {
  std::fill(env.begin(), env.end(), 0.0f);
  envPos = 0;
  envCount = 0;
  std::fill(prevLog.begin(), prevLog.end(), 0.0f);
  hist.clear();
  sinceHop = 0;
  chromaTick = 0;
  frameTick = 0;
  Chroma.fill(0.0);
  std::fill(tempoVotes.begin(), tempoVotes.end(), 0.0);
  tempoRecent.clear();
  tempoWinner = 0;
  Key.reset();
  BPM.reset();
  tuneRe = 0;
  tuneIm = 0;
  tuneN = 0;
  HasTuning = false;
  TuningCents = 0;
  TuningConf = 0;
  quickChromaSteps = 0;
  oldBeatEstimates = 0;
  oldBeatBpm = 0;
  ++Generation;
  // A fresh analysis beside this one has nothing left to replace, and the
  // watch starts over on what comes.
  dropFresh();
  watch.clear();
}

void Analyzer::feed(std::span<const float> x) {
  if (front.factor() == 1) {
    feedHops(x);
    return;
  }
  // The front stage keeps its own few samples across a reset: it belongs to the
  // stream, like the rate, not to the analysis.
  while (!x.empty()) {
    const std::size_t k = std::min(Decimator::kChunk, x.size());
    const std::size_t got = front.process(x.first(k), frontOut);
    feedHops(std::span<const float>(frontOut.data(), got));
    x = x.subspan(k);
  }
}

void Analyzer::feedHops(std::span<const float> x) {
  const std::int64_t m = static_cast<std::int64_t>(x.size());
  const std::int64_t estimateEvery = static_cast<std::int64_t>(fps * kEstimateEverySeconds);
  std::int64_t pos = 0;
  while (pos < m) {
    // No chunk crosses a hop boundary, so every step sees a history that ends
    // exactly on its hop.
    const std::int64_t k = std::min(kHop - sinceHop, m - pos);
    const auto chunk = x.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(k));
    hist.push(chunk);
    if (followPieces) {
      keepBacklog(chunk);
      // Fed before this hop's steps: a fresh analysis they start gets this
      // chunk from the backlog.
      if (freshOn) fresh->feedHops(chunk);
    }
    pos += k;
    sinceHop += k;
    if (sinceHop == kHop) {
      sinceHop = 0;
      ++hopCount;
      onsetFrame();
      if (++chromaTick >= kChromaEveryHops) {
        chromaTick = 0;
        chromaFrame();
      }
      if (++frameTick >= estimateEvery) {
        frameTick = 0;
        ++estimateCount;
        estimateTempo();
        estimateKey();
      }
      if (followPieces) followPiece();
    }
  }
}

}  // namespace tavrin
