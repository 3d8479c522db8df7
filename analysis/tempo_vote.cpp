// Tempo voting: turns the stream of candidates (about two a second, each maybe
// off, halved or doubled) into the reported tempo.
//
// Votes go into a slowly fading histogram with one bin per whole BPM. The winning
// bin changes only when another bin clearly outweighs it (by 25 %), or when the
// last 8 candidates agree on twice or half of it; then the winner's mass moves
// with it, so an octave correction sticks. The reported value is the weighted
// mean of the recent candidates near the winner: a whole number, or one decimal
// when at least 10 of them sit consistently between whole numbers.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/tempo_vote.h"

#include "analysis/analyzer.h"
#include "analysis/constants.h"

namespace tavrin {

namespace {

// Smoothed mass of bin k: ½, 1, ½ over its neighbours; 0 at and beyond the ends.
double smoothed(const std::vector<double>& v, std::int64_t k) {
  if (k < 1 || k >= static_cast<std::int64_t>(v.size()) - 1) return 0.0;
  const auto i = static_cast<std::size_t>(k);
  return 0.5 * v[i - 1] + v[i] + 0.5 * v[i + 1];
}

}  // namespace

std::optional<double> recentAgreement(std::span<const TempoEst> recent) {
  const auto size = static_cast<std::int64_t>(recent.size());
  if (size < kAgreeCount) return std::nullopt;
  double sum = 0.0;
  for (std::int64_t i = size - kAgreeCount; i < size; ++i)
    sum += recent[static_cast<std::size_t>(i)].bpm;
  const double h = sum / static_cast<double>(kAgreeCount);
  for (std::int64_t i = size - kAgreeCount; i < size; ++i)
    if (!(std::fabs(recent[static_cast<std::size_t>(i)].bpm - h) <= kAgreeSpanBpm))
      return std::nullopt;
  return h;
}

bool onRatios(double a, double b, std::span<const double> ratios) {
  if (!(a > 0) || !(b > 0)) return false;
  const double limit = std::log(kFreshTempoRatio);
  for (const double m : ratios)
    if (std::fabs(std::log(a / (b * m))) <= limit) return true;
  return false;
}

bool sameMetre(double a, double b) {
  static constexpr double kMetre[] = {1.0, 2.0, 0.5, 1.5, 2.0 / 3.0};
  return onRatios(a, b, kMetre);
}

bool Analyzer::recentAgree(double& h) const {
  const auto agreed = recentAgreement(tempoRecent);
  if (agreed) h = *agreed;
  return agreed.has_value();
}

// Kept in one piece: the vote's numbered steps in their order, each working on
// the histogram and the winner the step before it left.
void Analyzer::voteTempo(double b, double q) {
  std::vector<double>& v = tempoVotes;
  const auto bins = static_cast<std::int64_t>(v.size());
  const double w = kVoteMinWeight + q * q;

  // About every 0.49 s: mass halves in roughly 27 s.
  const double fade = std::exp(-kVoteFade);
  double total = 0.0;
  for (double& x : v) {
    x *= fade;
    total += x;
  }

  // Split the vote between the two whole-BPM bins around b.
  if (b >= 1.0 && b < static_cast<double>(bins - 2)) {
    const double f = std::floor(b);
    const auto k = static_cast<std::size_t>(f);
    const double phi = b - f;
    v[k] = v[k] + (1.0 - phi) * w;
    v[k + 1] = v[k + 1] + phi * w;
    total = total + w;
  }

  // Reserved for one more than the limit, so neither line allocates.
  tempoRecent.push_back({b, w});
  if (tempoRecent.size() > kRecentMax) tempoRecent.erase(tempoRecent.begin());

  std::int64_t index = 0;
  for (std::int64_t k = 1; k <= bins - 2; ++k)
    if (smoothed(v, k) > smoothed(v, index)) index = k;

  std::int64_t& W = tempoWinner;
  double h = 0.0;
  if (W == 0) {
    W = index;
  } else if (smoothed(v, index) > kWinnerMargin * smoothed(v, W)) {
    W = index;
  } else if (recentAgree(h)) {
    // The recent candidates agree on the double or the half of the winner:
    // take the winner's mass to that octave.
    // Candidates from estimateTempo stay below 202, so m always names a bin;
    // a caller handing over 400 or more must not write past the histogram.
    const double rho = h / static_cast<double>(W);
    const double target = std::round(h);
    if ((std::fabs(rho - 2.0) < kOctaveUpTolerance ||
         std::fabs(rho - 0.5) < kOctaveDownTolerance) &&
        target < static_cast<double>(bins)) {
      const auto m = static_cast<std::size_t>(target);
      for (std::int64_t k = W - 1; k <= W + 1; ++k) {
        const auto i = static_cast<std::size_t>(k);
        v[m] = v[m] + v[i];
        v[i] = 0.0;
      }
      W = static_cast<std::int64_t>(m);
    }
  }

  // Weighted mean of the candidates within 1 BPM of the winner.
  const double e = static_cast<double>(W);
  std::int64_t c = 0;
  double Sw = 0.0;
  double Sbw = 0.0;
  for (const TempoEst& r : tempoRecent) {
    if (std::fabs(r.bpm - e) <= kNearWinnerBpm) {
      ++c;
      Sw += r.w;
      Sbw += r.bpm * r.w;
    }
  }
  double mu = e;
  double V = 0.0;
  if (Sw > 0.0) {
    mu = Sbw / Sw;
    for (const TempoEst& r : tempoRecent)
      if (std::fabs(r.bpm - e) <= kNearWinnerBpm) V += r.w * ((r.bpm - mu) * (r.bpm - mu));
  }
  // Twice the weighted deviation over √c: how sure the mean is of its decimal.
  const double sigma = (c >= kDecimalMinCount && Sw > 0.0)
                           ? std::sqrt(V / Sw) / std::sqrt(0.25 * static_cast<double>(c))
                           : std::numeric_limits<double>::infinity();
  const double whole = std::round(mu);
  const double value = std::max(kDecimalMinOffset, kDecimalSigmas * sigma) > std::fabs(mu - whole)
                           ? whole
                           : std::round(10.0 * mu) / 10.0;

  double share = 0.0;
  if (total > 0.0) share = std::min(1.0, smoothed(v, W) / total);

  BPM = BPMResult{value, share > kStableShare && tempoRecent.size() >= kStableMinCount,
                  std::min(1.0, (kVoteConfBase + q) * share)};
}

}  // namespace tavrin
