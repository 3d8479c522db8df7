// The beat-evidence test in front of the tempo estimate (see beat_evidence.h).
#include "analysis/beat_evidence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavrin {

namespace {

// The floor (median) and peak (95th percentile) of the moving sums of y over
// K hops, and K; K = 0 when y is shorter than one window.
struct SumLevels {
  double floor = 0.0;
  double peak = 0.0;
  std::int64_t K = 0;
};

SumLevels levels(std::span<const double> y, double fps, std::span<double> scratch) {
  const auto n = static_cast<std::int64_t>(y.size());
  const std::int64_t K =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(0.1 * fps)));
  if (n < K) return {};

  // Moving sums over K hops, one per complete window.
  double* s = scratch.data();
  std::int64_t m = 0;
  double acc = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    acc += y[static_cast<std::size_t>(i)];
    if (i >= K) acc -= y[static_cast<std::size_t>(i - K)];
    if (i >= K - 1) s[m++] = acc;
  }

  // Order statistics without sorting all of them: the median first, then the
  // 95th percentile among the values above it.
  const auto rank = [m](double p) {
    return static_cast<std::int64_t>(p * static_cast<double>(m - 1));
  };
  const std::int64_t r50 = rank(0.5);
  const std::int64_t r95 = rank(0.95);
  std::nth_element(s, s + r50, s + m);
  const double floor = s[r50];
  std::nth_element(s + r50, s + r95, s + m);
  return {floor, s[r95], K};
}

double evidenceOf(const SumLevels& l) {
  if (l.K == 0) return 0.0;
  return (l.peak - l.floor) * 3.0 / std::sqrt(static_cast<double>(l.K));
}

double reliefOf(const SumLevels& l) {
  if (l.floor > 0.0) return (l.peak - l.floor) / l.floor;
  return l.peak > l.floor ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

double beatEvidence(std::span<const double> y, double fps, std::span<double> scratch) {
  return evidenceOf(levels(y, fps, scratch));
}

double beatRelief(std::span<const double> y, double fps, std::span<double> scratch) {
  return reliefOf(levels(y, fps, scratch));
}

bool showsBeat(std::span<const double> y, double fps, std::span<double> scratch) {
  const SumLevels l = levels(y, fps, scratch);
  return evidenceOf(l) >= kMinBeatEvidence && reliefOf(l) >= kMinBeatRelief;
}

}  // namespace tavrin
