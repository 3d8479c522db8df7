#pragma once
// The records the analysis engine hands out: a key estimate, a tempo estimate,
// and the two small records its steps work with. Every estimate is a new value,
// never changed once stored.
#include <cstdint>

namespace tavrin {

struct KeyResult {
  std::int64_t Tonic = 0;  // pitch class 0 = C … 11 = B
  bool Minor = false;
  std::int64_t AltTonic = 0;
  bool AltMinor = false;
  double Conf = 0;
  friend bool operator==(const KeyResult&, const KeyResult&) = default;
};

struct BPMResult {
  double Value = 0;  // beats per minute, whole or one decimal
  bool Stable = false;
  double Conf = 0;
  friend bool operator==(const BPMResult&, const BPMResult&) = default;
};

// One remembered tempo candidate.
struct TempoEst {
  double bpm = 0;  // as estimated, unrounded
  double w = 0;    // vote weight, 0.02 + conf²
};

// One key candidate of the key estimate.
struct KeyScore {
  std::int64_t t = 0;
  bool minor = false;
  double r = 0;
};

}  // namespace tavrin
