// Construction, reset and the hop schedule of the analysis engine.
#include "analysis/analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

Analyzer NewAnalyzer(double rate, Simd simd) {
  Analyzer a;
  a.sr = rate;
  a.fps = rate / static_cast<double>(kHop);
  a.simd = simdRunnable(simd) ? simd : Simd::Plain;
  a.fOn = newFFT(kOnsetFftSize, a.simd);
  a.fCh = newFFT(kChromaFftSize, a.simd);
  a.bands = onsetBands(rate);

  // Everything Reset zeroes is sized here, once.
  const auto envLen = static_cast<std::size_t>(kEnvelopeSeconds * a.fps);
  a.env.assign(envLen, 0.0f);
  a.prevLog.assign(a.bands.size(), 0.0f);
  a.tempoVotes.assign(static_cast<std::size_t>(kVoteBins), 0.0);
  a.tempoRecent.reserve(kRecentMax + 1);
  a.tx.assign(envLen, 0.0);
  a.tempoScratch.reserve(envLen);

  a.Generation = 0;
  a.Reset();
  return a;
}

Analyzer NewStreamAnalyzer(double rate) {
  const std::int64_t d = decimationFactor(rate);
  Analyzer a = NewAnalyzer(rate / static_cast<double>(d));
  if (d > 1) {
    a.front = Decimator(d, rate);
    a.frontOut.assign(a.front.maxOutputs(Decimator::kChunk), 0.0f);
  }
  a.followPieces = true;
  a.watch.setup(a.fps);
  // The fresh analysis is fed the suspected piece's first seconds again: keep
  // that many hops, and one more.
  a.backlog.assign(
      static_cast<std::size_t>((kPieceAfterSeconds * a.watch.hopsPerSecond() + 1) * kHop), 0.0f);
  a.fresh.emplace(NewAnalyzer(a.sr, a.simd));
  return a;
}

// Forget the analysis. Runs inside Feed when music returns after a long silence,
// so it zeroes in place and allocates nothing. Level and silence state survive.
void Analyzer::Reset() {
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
  ++Generation;
  // A fresh analysis beside this one has nothing left to replace, and the
  // watch starts over on what comes.
  dropFresh();
  watch.clear();
}

void Analyzer::Feed(std::span<const float> x) {
  if (front.factor() == 1) {
    feedHops(x);
    return;
  }
  // The front stage keeps its own few samples across a Reset: it belongs to the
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
