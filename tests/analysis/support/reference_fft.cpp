/*
 * Computes spectra by two separate routes. referenceTransform windows and reorders the newest n
 * samples, then runs in-place radix-2 stages in single precision on an Fft's own tables;
 * hannWindow and plainDft use none of those, so they can also show an error in the tables.
 */
#include "analysis/support/reference_fft.h"

#include <cmath>

#include "analysis/fft.h"

namespace tavrin::testsupport {

ReferenceSpectrum referenceTransform(const std::vector<float>& x, std::int64_t n) {
  const Fft t = Fft(n, Simd::Plain);  // only its tables are used
  ReferenceSpectrum out;
  std::vector<float>& re = out.re;
  std::vector<float>& im = out.im;
  re.assign(n, 0.0f);
  im.assign(n, 0.0f);
  out.mag.assign(n / 2, 0.0f);
  for (std::int64_t i = 0; i < n; ++i) {
    re[t.rev[i]] = x[x.size() - n + i] * t.win[i];
    im[t.rev[i]] = 0;
  }
  for (std::int64_t size = 2; size <= n; size *= 2) {
    // The tables are laid out for size n, so smaller stages skip through them: with n = 8 and size
    // = 4, step is 2 and entries 0 and 2 are read.
    const std::int64_t half = size / 2, step = n / size;
    for (std::int64_t s = 0; s < n; s += size)
      for (std::int64_t j = 0; j < half; ++j) {
        const std::int64_t a = s + j, b = a + half;
        const float c = t.cs[j * step], d = t.sn[j * step];
        const float tr = c * re[b] - d * im[b];
        const float ti = c * im[b] + d * re[b];
        // Slot b is written first because both results need the old value of slot a.
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] = re[a] + tr;
        im[a] = im[a] + ti;
      }
  }
  for (std::int64_t k = 0; k < n / 2; ++k) out.mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
  return out;
}

double hannWindow(std::int64_t i, std::int64_t n) {
  const double pi = std::acos(-1.0);
  return 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(n - 1));
}

std::vector<std::complex<double>> plainDft(std::span<const double> x) {
  const std::size_t n = x.size();
  const double pi = std::acos(-1.0);
  // e^(−2πi·m/n) for m < n; k·i is taken modulo n, which is exact in integers.
  std::vector<double> c(n), s(n);
  for (std::size_t m = 0; m < n; ++m) {
    const double a = -2 * pi * static_cast<double>(m) / static_cast<double>(n);
    c[m] = std::cos(a);
    s[m] = std::sin(a);
  }
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    double re = 0, im = 0;
    for (std::size_t i = 0, m = 0; i < n; ++i) {  // m = k·i mod n
      re += x[i] * c[m];
      im += x[i] * s[m];
      m += k;
      // One subtraction is enough, as m and k are both below n. For n = 8 and k = 3, m runs 0, 3,
      // 6, 1.
      if (m >= n) m -= n;
    }
    out[k] = {re, im};
  }
  return out;
}

}  // namespace tavrin::testsupport
