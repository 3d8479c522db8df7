// Chroma step, every 8th hop: spectral peaks between 65 Hz and 2100 Hz of the
// 8192-point spectrum feed the 12-bin chroma vector (by pitch class, following
// the tuning once it is known) and a circular-mean tuning estimate against the
// fixed A = 440 Hz grid. Both decay with a 25 s time constant per contributing
// step, so gated or peakless steps freeze rather than fade the state.
#include <algorithm>
#include <cmath>

#include "analysis/analyzer.h"

namespace tavrin {

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

void Analyzer::chromaFrame() {
  // Too quiet to trust the peaks: skip, without decaying anything.
  if (RMS < 0.002f) return;

  const std::span<const float> mag = fCh.run(hist);
  const double b = sr * 0.0001220703125;  // bin width, Hz
  auto lo = static_cast<std::int64_t>(std::ceil(65.0 / b));
  auto hi = static_cast<std::int64_t>(2100.0 / b);
  // Every peak test reads one bin either side; keep both inside the spectrum
  // whatever the rate (no change for any rate from 4200 Hz up).
  const auto last = static_cast<std::int64_t>(mag.size()) - 1;
  lo = std::max<std::int64_t>(lo, 1);
  hi = std::min(hi, last);

  // Pitch classes follow the tuning once there is one; the tuning itself is
  // always measured against the fixed grid, so it does not chase itself.
  const double s = HasTuning ? TuningCents / 100.0 : 0.0;

  std::array<double, 12> frame{};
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
    const double la = std::log(a + 1e-9);
    const double lm = std::log(m + 1e-9);
    const double lc = std::log(c + 1e-9);
    const double den = la - 2.0 * lm + lc;
    const double delta = den == 0.0 ? 0.0 : 0.5 * (la - lc) / den;

    const double f = (static_cast<double>(k) + delta) * b;
    const double p = 12.0 * std::log2(f / 440.0) + 69.0;  // fractional MIDI note

    const double v = p - std::round(p);  // −0.5 … +0.5 semitone off the grid
    const double phi = v * kTwoPi;
    W += m;
    R += m * std::cos(phi);
    I += m * std::sin(phi);

    const auto note = static_cast<std::int64_t>(std::round(p - s));
    const auto q = static_cast<std::size_t>(((note % 12) + 12) % 12);
    const double w = std::sqrt(m);
    frame[q] += w;
    S += w;
  }
  if (S <= 0.0) return;

  const double decay = std::exp(-(4096.0 / sr) / 25.0);
  for (std::size_t j = 0; j < 12; ++j) Chroma[j] = Chroma[j] * decay + frame[j] / S;

  if (W > 0.0) {
    tuneRe = tuneRe * decay + R / W;
    tuneIm = tuneIm * decay + I / W;
    tuneN = 1.0 + decay * tuneN;
    TuningConf = std::min(1.0, std::hypot(tuneRe, tuneIm) / tuneN);
    if (tuneN > 12.0) {
      HasTuning = true;
      TuningCents = std::atan2(tuneIm, tuneRe) / kTwoPi * 100.0;
    }
  }
}

}  // namespace tavrin
