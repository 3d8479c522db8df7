// Anti-alias low-pass and decimation in front of the engine for high-rate devices.
#include "analysis/decimator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "analysis/kernels.h"

namespace tavrin {

namespace decimator_kernels {
namespace {
#include "analysis/decimator_impl.h"
}  // namespace
#if TAVRIN_X86_KERNELS
void splitPhasesAvx2(const float* src, std::size_t f, std::size_t len, float* const* dst);
void sumPairsAvx2(const float* c, float center, const float* const* a, const float* const* b,
                  const float* coef, std::size_t pairs, float* out, std::size_t m);
#endif
}  // namespace decimator_kernels

namespace {

constexpr double kPassEdge = 20000.0;  // Hz: the whole audible band stays flat …
// … or, at an output rate below 44.1 kHz, all but this much below half of it:
// 44.1 kHz leaves 2.05 kHz between 20 kHz and its half, the narrowest transition.
constexpr double kGuardHz = 2050.0;
// What every stage must reach, checked on its own response in double at creation:
// at least kStopDb down wherever a frequency would fold into the pass band, and
// within ±kRippleDb across the pass band.
constexpr double kStopDb = 90.0;
constexpr double kRippleDb = 0.0005;
constexpr double kPi = 3.141592653589793;

// Modified Bessel function of the first kind, order 0 (the Kaiser window).
double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double q = 0.25 * x * x;
  for (int k = 1; k < 200; ++k) {
    term *= q / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// Kaiser-windowed sinc of n taps (odd) cut off at `cutoff` (cycles per sample),
// unit gain at 0 Hz. With a cut-off of a quarter, every other coefficient but
// the centre is set to exactly zero (a half-band: they are zeros of the sinc).
std::vector<double> kaiserSinc(std::int64_t n, double cutoff, double beta, bool halfBand) {
  const double mid = 0.5 * static_cast<double>(n - 1);
  const double norm = besselI0(beta);
  std::vector<double> h(static_cast<std::size_t>(n), 0.0);
  double sum = 0.0;
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int64_t ti = k - (n - 1) / 2;
    if (halfBand && ti != 0 && ti % 2 == 0) continue;
    const double t = static_cast<double>(ti);
    const double sinc = ti == 0 ? 2.0 * cutoff : std::sin(2.0 * kPi * cutoff * t) / (kPi * t);
    const double r = t / mid;
    h[static_cast<std::size_t>(k)] =
        sinc * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    sum += h[static_cast<std::size_t>(k)];
  }
  for (double& v : h) v /= sum;
  return h;
}

// The zero-phase amplitude of symmetric h at `freq` (cycles per sample).
double amplitude(const std::vector<double>& h, double freq) {
  const std::size_t mid = (h.size() - 1) / 2;
  double a = h[mid];
  for (std::size_t k = 1; k <= mid; ++k)
    if (h[mid + k] != 0.0)
      a += 2.0 * h[mid + k] * std::cos(2.0 * kPi * freq * static_cast<double>(k));
  return a;
}

// Whether h is within ±kRippleDb up to `pass` and kStopDb down from `stop` to
// half the rate (both in cycles per sample), on a grid far finer than its ripples.
bool meets(const std::vector<double>& h, double pass, double stop) {
  const double ripple = std::pow(10.0, kRippleDb / 20.0) - 1.0;
  const double floor = std::pow(10.0, -kStopDb / 20.0);
  const int steps = 16 * static_cast<int>(h.size());
  for (int i = 0; i <= steps; ++i) {
    const double u = static_cast<double>(i) / steps;
    if (std::abs(amplitude(h, (0.5 - stop) * u + stop)) > floor) return false;
  }
  for (int i = 0; i <= steps; ++i) {
    const double u = static_cast<double>(i) / steps;
    if (std::abs(amplitude(h, pass * u) - 1.0) > ripple) return false;
  }
  return true;
}

// The shortest Kaiser-windowed low-pass for one stage that decimates `inRate` by
// `factor` and keeps 0 to `passHz` flat: the stage must stop only the
// frequencies that would fold into 0 to passHz, from inRate / factor − passHz
// up. What folds between passHz and half the output rate is let through: the
// engine does not look there, and a later stage stops it before it could fold
// again. For factor 2 the band edges lie symmetric about a quarter of the rate,
// so the stage is a half-band (every other coefficient zero). Lengths are tried
// upwards, each with the window shapes that could reach kStopDb; the first that
// measures up is taken.
std::vector<double> lowPass(std::int64_t factor, double inRate, double passHz) {
  const double pass = passHz / inRate;
  const double stop = (inRate / static_cast<double>(factor) - passHz) / inRate;
  const bool halfBand = factor == 2;
  const double cutoff = halfBand ? 0.25 : 0.5 * (pass + stop);
  // Start somewhat below Kaiser's estimate of the length, which runs long for
  // wide transitions.
  const auto estimate = static_cast<std::int64_t>((kStopDb - 7.95) / (14.36 * (stop - pass)));
  for (std::int64_t n = std::max<std::int64_t>(3, estimate * 3 / 5) | 1;; n += 2) {
    if (halfBand && n % 4 != 3) continue;  // the outermost taps fall on odd offsets: not zeros
    for (int b = 28; b <= 64; ++b) {
      std::vector<double> h = kaiserSinc(n, cutoff, 0.25 * b, halfBand);
      if (meets(h, pass, stop)) return h;
    }
  }
}

}  // namespace

std::int64_t decimationFactor(double rate) {
  std::int64_t d = 1;
  while (rate / static_cast<double>(d) > kEngineMaxRate) ++d;
  if (d == 1) return 1;
  // A power of two that lands on 44.1 kHz or more is taken instead: every rate
  // of the 44.1 and 48 kHz families comes down to its base rate (705.6 kHz by 16
  // rather than to 47.04 kHz by 15) through half-band stages alone.
  std::int64_t p = 2;
  while (rate / static_cast<double>(p) > kEngineMaxRate) p *= 2;
  return rate / static_cast<double>(p) >= kFamilyBaseRate ? p : d;
}

Decimator::Stage::Stage(std::int64_t factor, const std::vector<double>& h, std::size_t maxInputs)
    : f(factor), taps(h.size()) {
  const auto fz = static_cast<std::size_t>(f);
  const std::size_t kc = (taps - 1) / 2;
  center = static_cast<float>(h[kc]);
  cRow = kc % fz;
  cOff = kc / fz;
  for (std::size_t k = 0; k < kc; ++k) {
    if (h[k] == 0.0) continue;
    const std::size_t k2 = taps - 1 - k;
    coef.push_back(static_cast<float>(h[k]));
    aRow.push_back(k % fz);
    aOff.push_back(k / fz);
    bRow.push_back(k2 % fz);
    bOff.push_back(k2 / fz);
  }
  a.assign(coef.size(), nullptr);
  b.assign(coef.size(), nullptr);
  dst.assign(fz, nullptr);
  // The first output's window starts f − 1 inputs before the stream: taps − f
  // zeros stand for what came before it.
  held = taps - fz;
  rowLen = (taps + maxInputs) / fz + 2;
  rows.assign(fz * rowLen, 0.0f);
}

std::size_t Decimator::Stage::run(const float* x, std::size_t k, float* out, Simd simd) {
  const auto fz = static_cast<std::size_t>(f);
  float* r = rows.data();
  // The new inputs go straight into their rows, after those held.
  for (std::size_t j = 0; j < fz; ++j) dst[j] = r + ((held + j) % fz) * rowLen + (held + j) / fz;
#if TAVRIN_X86_KERNELS
  if (simd == Simd::Avx2)
    decimator_kernels::splitPhasesAvx2(x, fz, k, dst.data());
  else
#endif
    decimator_kernels::splitPhases(x, fz, k, dst.data());
  held += k;
  if (held < taps) return 0;
  const std::size_t m = (held - taps) / fz + 1;
  for (std::size_t p = 0; p < coef.size(); ++p) {
    a[p] = r + aRow[p] * rowLen + aOff[p];
    b[p] = r + bRow[p] * rowLen + bOff[p];
  }
  const float* c = r + cRow * rowLen + cOff;
#if TAVRIN_X86_KERNELS
  if (simd == Simd::Avx2)
    decimator_kernels::sumPairsAvx2(c, center, a.data(), b.data(), coef.data(), coef.size(), out,
                                    m);
  else
#endif
    decimator_kernels::sumPairs(c, center, a.data(), b.data(), coef.data(), coef.size(), out, m);
  (void)simd;
  // The next output's window starts f · m inputs later: each row moves on by m,
  // keeping the inputs later outputs still reach (fewer than taps).
  held -= fz * m;
  const std::size_t keep = (held + fz - 1) / fz;
  for (std::size_t j = 0; j < fz; ++j)
    std::memmove(r + j * rowLen, r + j * rowLen + m, keep * sizeof(float));
  return m;
}

Decimator::Decimator(std::int64_t factor, double inRate, Simd simd)
    : factor_(std::max<std::int64_t>(1, factor)), simd_(simdRunnable(simd) ? simd : Simd::Plain) {
  if (factor_ == 1) return;
  const double outRate = inRate / static_cast<double>(factor_);
  const double passHz = std::min(kPassEdge, 0.5 * outRate - kGuardHz);
  // Halve the rate while the factor left is even (half-bands, cheapest where the
  // rate is highest), then the odd factor left, if any.
  std::int64_t left = factor_;
  double rate = inRate;
  std::size_t inputs = kChunk;
  while (left > 1) {
    const std::int64_t f = left % 2 == 0 ? 2 : left;
    stages_.emplace_back(f, lowPass(f, rate, passHz), inputs);
    left /= f;
    rate /= static_cast<double>(f);
    inputs = inputs / static_cast<std::size_t>(f) + 1;
    if (left > 1) mids_.emplace_back(inputs, 0.0f);
  }
}

double Decimator::multipliesPerInput() const {
  double perInput = 0.0;
  double rate = 1.0;  // outputs of the stage per input of the decimator
  for (const Stage& s : stages_) {
    rate /= static_cast<double>(s.f);
    perInput += rate * static_cast<double>(s.coef.size() + 1);
  }
  return perInput;
}

std::size_t Decimator::process(std::span<const float> x, std::span<float> out) {
  if (stages_.empty()) return 0;
  std::size_t written = 0;
  const std::size_t last = stages_.size() - 1;
  while (!x.empty()) {
    const std::size_t k = std::min(kChunk, x.size());
    const float* in = x.data();
    std::size_t got = k;
    for (std::size_t s = 0; s < last; ++s) {
      got = stages_[s].run(in, got, mids_[s].data(), simd_);
      in = mids_[s].data();
    }
    written += stages_[last].run(in, got, out.data() + written, simd_);
    x = x.subspan(k);
  }
  return written;
}

}  // namespace tavrin
