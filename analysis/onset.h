#pragma once
// The onset step's computations on data: the band table of the 2048-point
// spectrum, the level of one hop, and one onset-envelope value, the positive
// flux of log-compressed band levels against the previous hop's. The analyzer's
// onsetFrame runs them on its history and keeps the silence bookkeeping.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tavrin {

// [lo, hi) bins of one band of the onset spectrum.
using Band = std::pair<std::int64_t, std::int64_t>;

// 24 log-spaced bands of the 2048-point spectrum at `sr` Hz, 30 Hz to 11 kHz,
// contiguous from bin 1; at low rates the 1024-bin cap ends the table early.
std::vector<Band> onsetBands(double sr);

// Root mean square of the samples, summed in f32 (the silence and chroma
// thresholds are f32).
float hopLevel(std::span<const float> hop);

// The level of each band of `mag` (log1p of 100 × the band's RMS magnitude),
// summed where it rose above its entry in `levels`; `levels` (one per band)
// receives the new levels. Allocates nothing.
float onsetFlux(std::span<const float> mag, std::span<const Band> bands, std::span<float> levels);

}  // namespace tavrin
