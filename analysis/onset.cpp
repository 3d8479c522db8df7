// Per-hop step: level, silence bookkeeping (with the automatic reset when music
// returns after a long silence) and one onset-envelope value, the positive
// spectral flux of log-compressed bands.
#include <cmath>

#include "analysis/analyzer.h"
#include "analysis/constants.h"

namespace tavrin {

void Analyzer::onsetFrame() {
  // Level of the hop just completed, in f32 as the threshold is f32.
  float sum = 0.0f;
  constexpr auto kLast = static_cast<std::size_t>(kHistorySize);
  for (std::size_t i = kLast - static_cast<std::size_t>(kHop); i < kLast; ++i)
    sum += hist[i] * hist[i];
  RMS = std::sqrt(sum / static_cast<float>(kHop));

  if (RMS < kSilenceRms) {
    ++silentHops;
  } else {
    // More than 2.5 s of silence means a new piece: forget the old one, if there
    // is anything to forget. This hop then runs on the zeroed history.
    if (static_cast<double>(silentHops) / fps > kSilenceResetSeconds &&
        (Key || BPM || envCount > 0))
      Reset();
    silentHops = 0;
  }
  SilentSeconds = static_cast<double>(silentHops) / fps;
  // Silent hops are cut out of the envelope: the tempo sees only sound.
  if (silentHops > 0) return;

  const std::span<const float> mag = fOn.run(hist);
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
    const float d = level - prevLog[j];
    prevLog[j] = level;
    if (d > 0.0f) flux += d;
  }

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
void Analyzer::SkipSilence(std::int64_t hops) {
  if (hops <= 0) return;
  const std::int64_t estimateEvery = static_cast<std::int64_t>(fps * kEstimateEverySeconds);
  silentHops += hops;
  SilentSeconds = static_cast<double>(silentHops) / fps;
  chromaTick = (chromaTick + hops) % kChromaEveryHops;
  frameTick = (frameTick + hops) % estimateEvery;
}

}  // namespace tavrin
