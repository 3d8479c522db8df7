// Per-hop step: level, silence bookkeeping (with the automatic reset when music
// returns after a long silence) and one onset-envelope value, the positive
// spectral flux of log-compressed bands.
#include "analysis/onset.h"

#include <cmath>

#include "analysis/analyzer.h"
#include "analysis/constants.h"

namespace tavrin {

std::vector<Band> onsetBands(double sr) {
  const double b = sr / static_cast<double>(kOnsetFftSize);  // bin width, Hz
  std::int64_t top = static_cast<std::int64_t>(kOnsetBandHighHz / b);
  if (top > kOnsetFftSize / 2) top = kOnsetFftSize / 2;
  std::vector<Band> out;
  std::int64_t lo = 1;
  for (int i = 1; i <= kOnsetBands && lo < top; ++i) {
    const double e =
        kOnsetBandLowHz *
        std::pow(kOnsetBandRatio, static_cast<double>(i) / static_cast<double>(kOnsetBands));
    std::int64_t hi = static_cast<std::int64_t>(std::round(e / b));
    if (hi < lo + 1) hi = lo + 1;
    if (hi > top) hi = top;
    out.emplace_back(lo, hi);
    lo = hi;
  }
  return out;
}

float hopLevel(std::span<const float> hop) {
  float sum = 0.0f;
  for (const float v : hop) sum += v * v;
  return std::sqrt(sum / static_cast<float>(hop.size()));
}

float onsetFlux(std::span<const float> mag, std::span<const Band> bands, std::span<float> levels) {
  float flux = 0.0f;
  for (std::size_t j = 0; j < bands.size(); ++j) {
    const auto [lo, hi] = bands[j];
    double e = 0.0;
    for (std::int64_t k = lo; k < hi; ++k) {
      const double v = mag[static_cast<std::size_t>(k)];
      e += v * v;
    }
    const float level = static_cast<float>(
        std::log1p(kOnsetCompression * std::sqrt(e / static_cast<double>(hi - lo))));
    const float d = level - levels[j];
    levels[j] = level;
    if (d > 0.0f) flux += d;
  }
  return flux;
}

void Analyzer::onsetFrame() {
  // Level of the hop just completed.
  RMS = hopLevel(std::span<const float>(hist).last(static_cast<std::size_t>(kHop)));

  if (RMS < kSilenceRms) {
    ++silentHops;
  } else {
    // More than 2.5 s of silence means a new piece: forget the old one, if there
    // is anything to forget. This hop then runs on the zeroed history.
    if (static_cast<double>(silentHops) / fps > kSilenceResetSeconds &&
        (Key || BPM || envCount > 0)) {
      reset();
      ++pieceCount;
      pieceStartHop = hopCount;
    }
    quietBefore = silentHops;
    silentHops = 0;
  }
  SilentSeconds = static_cast<double>(silentHops) / fps;
  // Silent hops are cut out of the envelope: the tempo sees only sound.
  if (silentHops > 0) return;

  const float flux = onsetFlux(fOn.run(hist), bands, prevLog);

  const auto len = static_cast<std::int64_t>(env.size());
  env[static_cast<std::size_t>(envPos)] = flux;
  envPos = (envPos + 1) % len;
  if (envCount < len) ++envCount;
}

// A long silence, counted instead of fed. Once the history is nothing but silence
// (the last 8192 samples and more were silent), a further silent hop changes
// nothing but the silence count and the phase of the hop schedule: the chroma
// step skips quiet hops, the tempo estimate waits for sound and the key estimate
// finds the same chroma as before. So those two are advanced exactly as feeding
// `hops` hops of zeros would advance them, and nothing is run.
void Analyzer::skipSilence(std::int64_t hops) {
  if (hops <= 0) return;
  const std::int64_t estimateEvery = static_cast<std::int64_t>(fps * kEstimateEverySeconds);
  silentHops += hops;
  SilentSeconds = static_cast<double>(silentHops) / fps;
  hopCount += hops;
  // Music after this is a new piece anyway: the silence resets the analysis.
  dropFresh();
  watch.clear();
  chromaTick = (chromaTick + hops) % kChromaEveryHops;
  frameTick = (frameTick + hops) % estimateEvery;
}

}  // namespace tavrin
