// Once-a-second summaries of the music and the novelty of the newest seconds
// against those before them.
#include "analysis/piece_watch.h"

#include <algorithm>
#include <cmath>

#include "analysis/key.h"

namespace tavrin {

namespace {

// Per-hop band levels and per-step chroma add up in one running second, which is averaged at its
// end and stored in a ring. Once the ring holds an unbroken run of mostly sounding seconds, its
// older part is compared with its newer part, and that repeats each second while the run lasts.
// setup must come first, since the ring has no slots before it.
constexpr std::int64_t kWindowSeconds = kPieceBeforeSeconds + kPieceAfterSeconds;

// A level spread below this (nats) is taken as this: a perfectly steady synth
// would otherwise make any change look infinite.
constexpr double kMinSpread = 0.05;

std::array<double, kOnsetBands> meanLevels(std::span<const SecondSummary> w) {
  std::array<double, kOnsetBands> m{};
  for (const SecondSummary& s : w)
    for (std::size_t b = 0; b < m.size(); ++b) m[b] += s.levels[b];
  for (double& v : m) v /= static_cast<double>(w.size());
  return m;
}

double rmsDistance(const std::array<double, kOnsetBands>& a,
                   const std::array<double, kOnsetBands>& b) {
  double e = 0;
  for (std::size_t i = 0; i < a.size(); ++i) e += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(e / static_cast<double>(a.size()));
}

// Each second's mean is multiplied back by its step count, so a second with 6 chroma steps weighs
// six times one with a single step. The result is left unscaled, as a correlation ignores scale.
std::array<double, 12> meanChroma(std::span<const SecondSummary> w) {
  std::array<double, 12> m{};
  for (const SecondSummary& s : w)
    for (std::size_t j = 0; j < 12; ++j) m[j] += s.chroma[j] * static_cast<double>(s.chromaSteps);
  return m;
}

}  // namespace

Novelty pieceNovelty(std::span<const SecondSummary> before, std::span<const SecondSummary> after) {
  Novelty n;
  if (before.empty() || after.empty()) return n;
  const auto mb = meanLevels(before);
  const auto ma = meanLevels(after);
  double spread = 0;
  for (const SecondSummary& s : before) spread += rmsDistance(s.levels, mb);
  for (const SecondSummary& s : after) spread += rmsDistance(s.levels, ma);
  spread /= static_cast<double>(before.size() + after.size());
  // Window means 0.6 apart with a spread of 0.2 give 3; a spread of 0.01 is raised to 0.05 and
  // gives 12.
  n.timbre = rmsDistance(mb, ma) / std::max(spread, kMinSpread);

  const auto cb = meanChroma(before);
  const auto ca = meanChroma(after);
  double tb = 0, ta = 0;
  for (std::size_t j = 0; j < 12; ++j) {
    tb += cb[j];
    ta += ca[j];
  }
  // Without pitched sound on both sides the notes tell nothing.
  if (tb > 0 && ta > 0) n.chroma = 1.0 - pearson(cb, ca);
  return n;
}

void PieceWatch::setup(double fps) {
  // A second is a whole number of hops, at least one: 93.75 hops a second become 94.
  secondHops_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(fps)));
  ring_.assign(static_cast<std::size_t>(kWindowSeconds), SecondSummary{});
  before_.assign(static_cast<std::size_t>(kPieceBeforeSeconds), SecondSummary{});
  after_.assign(static_cast<std::size_t>(kPieceAfterSeconds), SecondSummary{});
  clear();
}

void PieceWatch::clear() {
  hopsIn_ = 0;
  judged_ = false;
  latest_ = Novelty{};
  cur_ = SecondSummary{};
  newest_ = 0;
  // The ring keeps its old entries, but with a zero count neither levelRise nor endSecond reads
  // them before they are overwritten.
  filled_ = 0;
}

void PieceWatch::hop(bool sounding, std::span<const float> levels) {
  // A verdict lasts for one hop, so the caller must read it before the next call.
  judged_ = false;
  if (sounding) {
    ++cur_.soundHops;
    // A band table that ended early leaves the remaining levels at zero in both windows, where
    // they add no distance.
    const std::size_t n = std::min(levels.size(), cur_.levels.size());
    for (std::size_t b = 0; b < n; ++b) cur_.levels[b] += levels[b];
  }
  if (++hopsIn_ >= secondHops_) endSecond();
}

void PieceWatch::chromaStep(const std::array<double, 12>& frame, double total) {
  // Written this way round, the test also turns away a NaN total.
  if (!(total > 0)) return;
  for (std::size_t j = 0; j < 12; ++j) cur_.chroma[j] += frame[j] / total;
  ++cur_.chromaSteps;
}

std::optional<double> PieceWatch::levelRise(std::int64_t seconds) const {
  const auto size = static_cast<std::int64_t>(ring_.size());
  if (seconds < 0 || seconds >= filled_ || seconds >= size) return std::nullopt;
  const auto mean = [](const SecondSummary& s) {
    double m = 0;
    for (const double v : s.levels) m += v;
    return m / static_cast<double>(s.levels.size());
  };
  const SecondSummary& now = ring_[static_cast<std::size_t>(newest_)];
  // Adding the size keeps the index from going negative: slot 1 less 4 seconds in a ring of 12 is
  // slot 9.
  const SecondSummary& then = ring_[static_cast<std::size_t>((newest_ - seconds + size) % size)];
  return mean(now) - mean(then);
}

void PieceWatch::endSecond() {
  SecondSummary s = cur_;
  cur_ = SecondSummary{};
  hopsIn_ = 0;
  // A second that mostly did not sound breaks the run: a gap is judged on its own.
  if (2 * s.soundHops < secondHops_) {
    filled_ = 0;
    return;
  }
  // The count cannot be zero here, because at least half of the second's hops sounded.
  for (double& v : s.levels) v /= static_cast<double>(s.soundHops);
  if (s.chromaSteps > 0)
    for (double& v : s.chroma) v /= static_cast<double>(s.chromaSteps);
  const auto size = static_cast<std::int64_t>(ring_.size());
  newest_ = (newest_ + 1) % size;
  ring_[static_cast<std::size_t>(newest_)] = s;
  filled_ = std::min(filled_ + 1, size);
  if (filled_ < size) return;

  // Oldest first: the second after the newest is the oldest.
  for (std::int64_t i = 0; i < size; ++i) {
    // With 12 slots and the newest in slot 3, reading runs from slot 4 round to slot 3.
    const SecondSummary& x = ring_[static_cast<std::size_t>((newest_ + 1 + i) % size)];
    if (i < kPieceBeforeSeconds)
      before_[static_cast<std::size_t>(i)] = x;
    else
      after_[static_cast<std::size_t>(i - kPieceBeforeSeconds)] = x;
  }
  latest_ = pieceNovelty(before_, after_);
  judged_ = true;
}

}  // namespace tavrin
