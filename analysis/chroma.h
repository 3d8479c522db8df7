#pragma once
// The chroma step's computation on one spectrum: the spectral peaks between
// kChromaLowHz and kChromaHighHz, summed by pitch class for the chroma vector
// and as a circular mean against the A = 440 Hz grid for the tuning. The
// analyzer's chromaFrame gates it by level and folds the result into its
// decaying Chroma and tuning state.
#include <array>
#include <span>

namespace tavrin {

struct ChromaPeaks {
  std::array<double, 12> frame{};  // √magnitude of the peaks by pitch class, 0 = C
  double S = 0;                    // sum of frame; 0 when there was no peak
  double W = 0;                    // sum of the peaks' magnitudes
  double R = 0;                    // Σ magnitude × cos(deviation from the grid as a turn)
  double I = 0;                    // Σ magnitude × sin(…)
};

// `mag`: the magnitudes of an 8192-point spectrum (kChromaFftSize / 2 of them) at
// `sr` Hz. `shift`: the tuning in semitones that the pitch classes follow (the
// deviation is always measured against the fixed grid). Allocates nothing.
ChromaPeaks chromaPeaks(std::span<const float> mag, double sr, double shift);

}  // namespace tavrin
