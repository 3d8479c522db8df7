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
void splitPhasesAvx2(const float* src, std::size_t f, std::size_t len, float* rows,
                     std::size_t rowLen);
void sumPairsAvx2(const float* c, float center, const float* const* a, const float* const* b,
                  const float* coef, std::size_t pairs, float* out, std::size_t m);
#endif
}  // namespace decimator_kernels

namespace {

constexpr double kPassEdge = 20000.0;  // Hz: the whole audible band stays flat …
constexpr double kPassShare = 0.4;     // … or 0.4 × the output rate, if that is lower
constexpr double kStopDb = 90.0;       // design attenuation of the last stage (Kaiser's length
                                  // estimate runs a few dB short at the band edge: 80 dB measured)
constexpr double kHalfBandStopDb = 100.0;  // the half-band stage: it costs little, so more margin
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

double kaiserBeta(double db) {
  return 0.1102 * (db - 8.7);
}

// Kaiser's estimate of the length for `db` over a transition `width` (cycles per sample).
std::int64_t kaiserLength(double db, double width) {
  return static_cast<std::int64_t>(std::ceil((db - 7.95) / (14.36 * width))) + 1;
}

double kaiserWindow(double t, double mid, double beta) {
  const double r = t / mid;
  return besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
}

void normalise(std::vector<double>& h) {
  double sum = 0.0;
  for (double v : h) sum += v;
  for (double& v : h) v /= sum;
}

// Kaiser-windowed sinc low-pass for `inRate` decimated by `factor`, unit gain at 0 Hz:
// flat to the pass edge, kStopDb down from half the output rate.
std::vector<double> lowPass(std::int64_t factor, double inRate) {
  const double outRate = inRate / static_cast<double>(factor);
  const double stop = 0.5 * outRate;
  const double pass = std::min(kPassEdge, kPassShare * outRate);
  const double width = (stop - pass) / inRate;
  const double cutoff = 0.5 * (pass + stop) / inRate;
  const double beta = kaiserBeta(kStopDb);
  std::int64_t n = kaiserLength(kStopDb, width);
  if (n % 2 == 0) ++n;  // odd: a whole-sample delay, symmetric coefficients
  const double mid = 0.5 * static_cast<double>(n - 1);
  std::vector<double> h(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) - mid;
    const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * kPi * cutoff * t) / (kPi * t);
    h[static_cast<std::size_t>(k)] = sinc * kaiserWindow(t, mid, beta);
  }
  normalise(h);
  return h;
}

// Kaiser-windowed half-band low-pass that halves the rate on the way to a total
// `factor`: it must stop only what would fold into the final output band, from
// half the rate minus half the final output rate, so its transition is wide.
// Cut off at a quarter of the rate, every other coefficient is exactly zero.
std::vector<double> halfBand(std::int64_t factor) {
  const double width = 0.5 - 1.0 / static_cast<double>(factor);  // cycles per sample
  const double beta = kaiserBeta(kHalfBandStopDb);
  std::int64_t n = kaiserLength(kHalfBandStopDb, width);
  while (n % 4 != 3) ++n;  // the outermost coefficients fall on odd offsets: not zeros
  const std::int64_t mid = (n - 1) / 2;
  std::vector<double> h(static_cast<std::size_t>(n), 0.0);
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int64_t t = k - mid;
    if (t == 0) {
      h[static_cast<std::size_t>(k)] = 0.5;
    } else if (t % 2 != 0) {
      const double td = static_cast<double>(t);
      h[static_cast<std::size_t>(k)] =
          std::sin(0.5 * kPi * td) / (kPi * td) * kaiserWindow(td, static_cast<double>(mid), beta);
    }
  }
  normalise(h);
  return h;
}

}  // namespace

std::int64_t decimationFactor(double rate) {
  std::int64_t d = 1;
  while (rate / static_cast<double>(d) > kEngineMaxRate) ++d;
  return d;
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
  buf.assign(taps - 1 + maxInputs, 0.0f);
  len = taps - 1;  // zeros before the first input
  next = len + fz - 1;
  rowLen = (taps - 1 + maxInputs) / fz + 2;
  rows.assign(fz * rowLen, 0.0f);
}

std::size_t Decimator::Stage::run(const float* x, std::size_t k, float* out, Simd simd) {
  const auto fz = static_cast<std::size_t>(f);
  std::memcpy(buf.data() + len, x, k * sizeof(float));
  len += k;
  std::size_t m = 0;
  if (next < len) {
    m = (len - 1 - next) / fz + 1;
    // The piece's inputs, from the oldest the first output reaches, split into phases.
    const std::size_t s0 = next + 1 - taps;
    float* r = rows.data();
    for (std::size_t p = 0; p < coef.size(); ++p) {
      a[p] = r + aRow[p] * rowLen + aOff[p];
      b[p] = r + bRow[p] * rowLen + bOff[p];
    }
    const float* c = r + cRow * rowLen + cOff;
#if TAVRIN_X86_KERNELS
    if (simd == Simd::Avx2) {
      decimator_kernels::splitPhasesAvx2(buf.data() + s0, fz, len - s0, r, rowLen);
      decimator_kernels::sumPairsAvx2(c, center, a.data(), b.data(), coef.data(), coef.size(), out,
                                      m);
    } else
#endif
    {
      (void)simd;
      decimator_kernels::splitPhases(buf.data() + s0, fz, len - s0, r, rowLen);
      decimator_kernels::sumPairs(c, center, a.data(), b.data(), coef.data(), coef.size(), out, m);
    }
    next += fz * m;
  }
  // Keep only the inputs that later outputs still reach (at most taps − 1).
  const std::size_t keep = next + 1 - taps;
  std::memmove(buf.data(), buf.data() + keep, (len - keep) * sizeof(float));
  len -= keep;
  next -= keep;
  return m;
}

Decimator::Decimator(std::int64_t factor, double inRate, Simd simd)
    : factor_(std::max<std::int64_t>(1, factor)), simd_(simdRunnable(simd) ? simd : Simd::Plain) {
  if (factor_ == 1) return;
  if (factor_ % 2 == 0 && factor_ >= 4) {
    stages_.emplace_back(2, halfBand(factor_), kChunk);
    const std::size_t mid = kChunk / 2 + 1;
    stages_.emplace_back(factor_ / 2, lowPass(factor_ / 2, 0.5 * inRate), mid);
    mid_.assign(mid, 0.0f);
  } else {
    stages_.emplace_back(factor_, lowPass(factor_, inRate), kChunk);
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
  std::size_t written = 0;
  while (!x.empty()) {
    const std::size_t k = std::min(kChunk, x.size());
    if (stages_.size() == 1) {
      written += stages_[0].run(x.data(), k, out.data() + written, simd_);
    } else {
      const std::size_t got = stages_[0].run(x.data(), k, mid_.data(), simd_);
      written += stages_[1].run(mid_.data(), got, out.data() + written, simd_);
    }
    x = x.subspan(k);
  }
  return written;
}

}  // namespace tavrin
