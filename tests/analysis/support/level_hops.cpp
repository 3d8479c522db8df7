#include "analysis/support/level_hops.h"

#include <cmath>

#include "analysis/onset.h"

namespace tavrin::testsupport {

std::vector<float> hopWithOneSample(float sample) {
  std::vector<float> hop(512, 0.0f);
  hop[300] = sample;
  return hop;
}

LevelSamples samplesAtLevel(float level) {
  // The sample is near level × √512; the search starts a little under it.
  const float start = static_cast<float>(level * std::sqrt(512.0) * (1.0 - 1e-4));
  LevelSamples out;
  float below = 0.0f;
  for (float c = start; c < start * 1.001f; c = std::nextafter(c, 1.0f)) {
    const float got = hopLevel(hopWithOneSample(c));
    if (got < level) below = c;
    if (got == level) return {c, below};
    if (got > level) break;
  }
  return out;
}

}  // namespace tavrin::testsupport
