// Chroma step, every 8th hop: spectral peaks between 65 Hz and 2100 Hz of the
// 8192-point spectrum feed the 12-bin chroma vector (by pitch class, following
// the tuning once it is known) and a circular-mean tuning estimate against the
// fixed A = 440 Hz grid. Both decay with a 25 s time constant per contributing
// step, so gated or peakless steps freeze rather than fade the state.
#include "analysis/chroma.h"

#include <algorithm>
#include <cmath>

#include "analysis/analyzer.h"
#include "analysis/constants.h"

namespace tavrin {

ChromaPeaks chromaPeaks(std::span<const float> mag, double sr, double s) {
  const double b = sr / static_cast<double>(kChromaFftSize);  // bin width, Hz
  auto lo = static_cast<std::int64_t>(std::ceil(kChromaLowHz / b));
  auto hi = static_cast<std::int64_t>(kChromaHighHz / b);
  // Every peak test reads one bin either side; keep both inside the spectrum
  // whatever the rate (no change for any rate from 4200 Hz up).
  const auto last = static_cast<std::int64_t>(mag.size()) - 1;
  lo = std::max<std::int64_t>(lo, 1);
  hi = std::min(hi, last);

  ChromaPeaks out;
  std::array<double, 12>& frame = out.frame;
  double W = 0, R = 0, I = 0, S = 0;
  for (std::int64_t k = lo; k < hi; ++k) {
    const double a = mag[static_cast<std::size_t>(k - 1)];
    const double m = mag[static_cast<std::size_t>(k)];
    const double c = mag[static_cast<std::size_t>(k + 1)];
    if (!(a < m && c <= m)) continue;
    // An overflowed spectrum (absurdly large samples) would turn the pitch and
    // the running sums into NaN for good; such a bin is no usable peak.
    if (!std::isfinite(m)) continue;

    // Parabola through the log magnitudes: a Hann main lobe is close to a
    // Gaussian, whose log is exactly a parabola.
    const double la = std::log(a + kLogFloor);
    const double lm = std::log(m + kLogFloor);
    const double lc = std::log(c + kLogFloor);
    const double den = la - 2.0 * lm + lc;
    const double delta = den == 0.0 ? 0.0 : 0.5 * (la - lc) / den;

    const double f = (static_cast<double>(k) + delta) * b;
    const double p =
        kSemitonesPerOctave * std::log2(f / kConcertA) + kConcertAMidi;  // fractional MIDI note

    const double v = p - std::round(p);  // −0.5 … +0.5 semitone off the grid
    const double phi = v * kTwoPi;
    W += m;
    R += m * std::cos(phi);
    I += m * std::sin(phi);

    const auto note = static_cast<std::int64_t>(std::round(p - s));
    const auto q = static_cast<std::size_t>(((note % 12) + 12) % 12);  // pitch class
    const double w = std::sqrt(m);
    frame[q] += w;
    S += w;
  }
  out.S = S;
  out.W = W;
  out.R = R;
  out.I = I;
  return out;
}

void Analyzer::chromaFrame() {
  // Too quiet to trust the peaks: skip, without decaying anything.
  if (RMS < kChromaMinRms) return;

  // Pitch classes follow the tuning once there is one; the tuning itself is
  // always measured against the fixed grid, so it does not chase itself.
  const double s = HasTuning ? TuningCents / kCentsPerSemitone : 0.0;
  foldChroma(chromaPeaks(fCh.run(hist), sr, s));
}

void Analyzer::foldChroma(const ChromaPeaks& pk) {
  if (pk.S <= 0.0) return;
  if (followPieces) watch.chromaStep(pk.frame, pk.S);
  const double S = pk.S;
  const double W = pk.W;

  // One step is kChromaEveryHops hops of kHop samples.
  // A fresh analysis forgets its first seconds sooner: what came before the
  // suspected start weighs little by the time it is judged.
  double tau = kChromaDecaySeconds;
  if (quickChromaSteps > 0) {
    --quickChromaSteps;
    tau = kFreshChromaDecaySeconds;
  }
  const double decay = std::exp(-(static_cast<double>(kChromaEveryHops * kHop) / sr) / tau);
  for (std::size_t j = 0; j < 12; ++j) Chroma[j] = Chroma[j] * decay + pk.frame[j] / S;

  if (W > 0.0) {
    tuneRe = tuneRe * decay + pk.R / W;
    tuneIm = tuneIm * decay + pk.I / W;
    tuneN = 1.0 + decay * tuneN;
    TuningConf = std::min(1.0, std::hypot(tuneRe, tuneIm) / tuneN);
    if (tuneN > kTuningMinSteps) {
      HasTuning = true;
      TuningCents = std::atan2(tuneIm, tuneRe) / kTwoPi * kCentsPerSemitone;
    }
  }
}

}  // namespace tavrin
