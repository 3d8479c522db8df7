#pragma once
// Hops at a level threshold: a hop of zeros but one sample has the level of that
// sample over √512, so a search over the single-precision values of the sample
// finds the hop whose level (as the onset step measures it) is the threshold
// exactly, and the one just below it.
#include <vector>

namespace tavrin::testsupport {

// 512 zeros but `sample` at one place.
std::vector<float> hopWithOneSample(float sample);

struct LevelSamples {
  float at = 0;     // its hop's level is the threshold exactly …
  float below = 0;  // … and this one's the next level below; both 0 if none is found
};
LevelSamples samplesAtLevel(float level);

}  // namespace tavrin::testsupport
