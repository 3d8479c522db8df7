// Anti-alias low-pass and decimation in front of the engine for high-rate devices.
#include "analysis/decimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {

namespace {

constexpr double kPassEdge = 20000.0;   // Hz: the whole audible band stays flat …
constexpr double kPassShare = 0.4;      // … or 0.4 × the output rate, if that is lower
constexpr double kStopDb = 90.0;        // design attenuation (Kaiser's length estimate runs a
                                        // few dB short at the band edge: 80 dB measured)
constexpr std::size_t kLanes = 8;       // partial sums of the dot product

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

// Kaiser-windowed sinc low-pass for `inRate` decimated by `factor`, unit gain at 0 Hz.
std::vector<double> design(std::int64_t factor, double inRate) {
  const double outRate = inRate / static_cast<double>(factor);
  const double stop = 0.5 * outRate;
  const double pass = std::min(kPassEdge, kPassShare * outRate);
  const double width = (stop - pass) / inRate;   // transition, cycles per input sample
  const double cutoff = 0.5 * (pass + stop) / inRate;
  // Kaiser's estimates of the shape parameter and the length for kStopDb.
  const double beta = 0.1102 * (kStopDb - 8.7);
  auto n = static_cast<std::int64_t>(std::ceil((kStopDb - 7.95) / (14.36 * width))) + 1;
  if (n % 2 == 0) ++n;  // odd: a whole-sample delay, symmetric coefficients
  const double mid = 0.5 * static_cast<double>(n - 1);
  std::vector<double> h(static_cast<std::size_t>(n));
  double sum = 0.0;
  for (std::int64_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) - mid;
    const double a = 6.283185307179586 * cutoff * t;
    const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(a) / (3.141592653589793 * t);
    const double r = t / mid;
    const double w = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
    h[static_cast<std::size_t>(k)] = sinc * w;
    sum += sinc * w;
  }
  for (double& v : h) v /= sum;
  return h;
}

}  // namespace

std::int64_t decimationFactor(double rate) {
  std::int64_t d = 1;
  while (rate / static_cast<double>(d) > kEngineMaxRate) ++d;
  return d;
}

Decimator::Decimator(std::int64_t factor, double inRate) : factor_(std::max<std::int64_t>(1, factor)) {
  if (factor_ == 1) return;
  const std::vector<double> h = design(factor_, inRate);
  // Leading zeros pad the filter to whole lanes; they meet older inputs, which
  // are always finite samples or the initial zeros.
  const std::size_t padded = (h.size() + kLanes - 1) / kLanes * kLanes;
  h_.assign(padded - h.size(), 0.0f);
  for (double v : h) h_.push_back(static_cast<float>(v));
  buf_.assign(padded - 1 + kChunk, 0.0f);
  len_ = padded - 1;  // zeros before the first input
  next_ = len_ + static_cast<std::size_t>(factor_) - 1;
}

std::size_t Decimator::process(std::span<const float> x, std::span<float> out) {
  const std::size_t taps = h_.size();
  const float* h = h_.data();
  const auto step = static_cast<std::size_t>(factor_);
  std::size_t written = 0;
  while (!x.empty()) {
    const std::size_t k = std::min(kChunk, x.size());
    std::memcpy(buf_.data() + len_, x.data(), k * sizeof(float));
    len_ += k;
    x = x.subspan(k);
    for (; next_ < len_; next_ += step) {
      // A fixed order of eight partial sums: the compiler keeps them in vector
      // registers, and the result does not depend on how blocks were cut.
      const float* s = buf_.data() + next_ + 1 - taps;
      float acc[kLanes] = {};
      for (std::size_t i = 0; i < taps; i += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) acc[l] += h[i + l] * s[i + l];
      }
      out[written++] = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    }
    // Keep only the inputs that later outputs still reach (at most taps − 1).
    const std::size_t keep = next_ + 1 - taps;
    std::memmove(buf_.data(), buf_.data() + keep, (len_ - keep) * sizeof(float));
    len_ -= keep;
    next_ -= keep;
  }
  return written;
}

}  // namespace tavrin
