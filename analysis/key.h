#pragma once
// Key estimation: the chroma vector, rotated to each of the 12 tonics, is
// correlated with the major and minor key profiles; the best of the 24
// candidates is the key, the runner-up the alternative.
#include <array>
#include <optional>

#include "analysis/results.h"

namespace tavrin {

// Pearson correlation of two 12-vectors; a constant vector gives 0.
double pearson(std::array<double, 12> a, std::array<double, 12> b);

// The key of a chroma vector (index 0 = C … 11 = B), or nothing while its total
// is under kKeyMinChroma (or not a number): too little heard to say. Allocates
// nothing.
std::optional<KeyResult> keyFromChroma(const std::array<double, 12>& chroma);

inline constexpr std::array<double, 12> majorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                        2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr std::array<double, 12> minorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                        2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

}  // namespace tavrin
