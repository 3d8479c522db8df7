// The beat-evidence test in front of the tempo estimate (see beat_evidence.h).
#include "analysis/beat_evidence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavrin {

double beatEvidence(std::span<const double> y, double fps, std::span<double> scratch) {
  const auto n = static_cast<std::int64_t>(y.size());
  const std::int64_t K = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(0.1 * fps)));
  if (n < K) return 0.0;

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
  const auto rank = [m](double p) { return static_cast<std::int64_t>(p * static_cast<double>(m - 1)); };
  const std::int64_t r50 = rank(0.5);
  const std::int64_t r95 = rank(0.95);
  std::nth_element(s, s + r50, s + m);
  const double floor = s[r50];
  std::nth_element(s + r50, s + r95, s + m);
  const double peak = s[r95];
  return (peak - floor) * 3.0 / std::sqrt(static_cast<double>(K));
}

}  // namespace tavrin
