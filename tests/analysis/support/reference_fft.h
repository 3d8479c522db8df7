#pragma once
// The transform written out plainly, one butterfly at a time with the twiddles
// read at j × step from the tables of newFFT: every faster loop must give the very
// same bits, working arrays included.
#include <cstdint>
#include <vector>

namespace tavrin::testsupport {

struct referenceSpectrum {
  std::vector<float> re, im;  // working arrays after the last stage
  std::vector<float> mag;     // n/2 magnitudes
};

// The last n samples of x (x.size() >= n).
referenceSpectrum referenceTransform(const std::vector<float>& x, std::int64_t n);

}  // namespace tavrin::testsupport
