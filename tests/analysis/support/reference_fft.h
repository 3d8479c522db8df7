#pragma once
// The transform written out plainly, one butterfly at a time with the twiddles
// read at j × step from the tables of an Fft: every faster loop must give the very
// same bits, working arrays included.
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrin::testsupport {

struct ReferenceSpectrum {
  std::vector<float> re, im;  // working arrays after the last stage
  std::vector<float> mag;     // n/2 magnitudes
};

// The last n samples of x (x.size() >= n).
ReferenceSpectrum referenceTransform(const std::vector<float>& x, std::int64_t n);

// What the transform computes, worked out without any of its code or tables: the
// symmetric Hann window and the discrete Fourier transform by its definition,
// X[k] = Σ x[i]·e^(−2πi·k·i/n), every step in double precision.
double hannWindow(std::int64_t i, std::int64_t n);
std::vector<std::complex<double>> plainDft(std::span<const double> x);

}  // namespace tavrin::testsupport
