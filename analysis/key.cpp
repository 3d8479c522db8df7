// Key estimation, about twice a second: the chroma vector, rotated to each of
// the 12 tonics, is correlated with the major and minor key profiles; the best
// of the 24 candidates is the key, the runner-up the alternative.
#include "analysis/key.h"

#include <algorithm>
#include <cmath>

#include "analysis/analyzer.h"
#include "analysis/constants.h"

namespace tavrin {

double pearson(std::array<double, 12> a, std::array<double, 12> b) {
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= 12.0;
  mb /= 12.0;
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    const double da = a[i] - ma;
    const double db = b[i] - mb;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  // A constant vector correlates with nothing: 0 rather than 0/0.
  return sab / std::max(std::sqrt(saa * sbb), kPearsonFloor);
}

std::optional<KeyResult> keyFromChroma(const std::array<double, 12>& chroma) {
  double total = 0;
  for (double v : chroma) total += v;
  // Less than about one chroma step heard: no key. Written so that a NaN total
  // gives none either.
  if (!(total >= kKeyMinChroma)) return std::nullopt;

  // Candidates in the order C major, C minor, C# major, … B minor.
  std::array<KeyScore, 24> cand;
  for (std::size_t t = 0; t < 12; ++t) {
    std::array<double, 12> x;
    for (std::size_t l = 0; l < 12; ++l) x[l] = chroma[(t + l) % 12];
    const auto tonic = static_cast<std::int64_t>(t);
    cand[2 * t] = KeyScore{tonic, false, pearson(x, majorProfile)};
    cand[2 * t + 1] = KeyScore{tonic, true, pearson(x, minorProfile)};
  }

  // Highest r first. An insertion sort: stable, so equal correlations keep the
  // order above, allocation-free, and bounded even if a NaN got in.
  for (std::size_t i = 1; i < cand.size(); ++i) {
    for (std::size_t j = i; j > 0 && cand[j - 1].r < cand[j].r; --j)
      std::swap(cand[j - 1], cand[j]);
  }

  const KeyScore& best = cand[0];
  const KeyScore& alt = cand[1];
  double c = kKeyLeadWeight * (best.r - alt.r) + kKeyFitWeight * best.r;
  c = std::min(c, 1.0);
  c = std::max(c, 0.0);
  return KeyResult{best.t, best.minor, alt.t, alt.minor, c};
}

// Without enough chroma the key there was stays.
void Analyzer::estimateKey() {
  if (const auto k = keyFromChroma(Chroma)) Key = *k;
}

}  // namespace tavrin
