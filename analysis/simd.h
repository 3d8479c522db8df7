#pragma once
// Which vector instructions the engine's hot loops use. Every level gives the very
// same bits: the wider ones only do the same element-wise operations on more
// elements at once and in an order that keeps the data in cache. The level is
// chosen once per transform and per analyzer (bestSimd() by default), so a test can
// run every level this processor has side by side.
#include <cstdint>
#include <vector>

namespace tavrin {

enum class Simd : std::uint8_t {
  Plain,  // portable C++, the reference order
  Sse2,   // 128-bit vectors; every x86-64 processor has them
  Avx2,   // 256-bit vectors, only when the processor and the OS support them
};

// Whether this build and this processor can run `s` (Plain always can).
bool simdRunnable(Simd s);

// The widest runnable level; checked once, then remembered.
Simd bestSimd();

// Every runnable level, Plain first.
std::vector<Simd> runnableSimd();

const char* simdName(Simd s);

}  // namespace tavrin
