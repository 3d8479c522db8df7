// The decimator's loops compiled for AVX2 (see decimator_impl.h); run only after
// simdRunnable(Simd::Avx2) said the processor and the OS support it.
#include <cstddef>

#include "analysis/kernels.h"

#if TAVRIN_X86_KERNELS
#if !defined(__AVX2__)
#error "decimator_avx2.cpp must be compiled for AVX2 (see analysis/CMakeLists.txt)"
#endif

namespace tavrin::decimator_kernels {

namespace {
#include "analysis/decimator_impl.h"
}  // namespace

void splitPhasesAvx2(const float* src, std::size_t f, std::size_t len, float* const* dst) {
  splitPhases(src, f, len, dst);
}

void sumPairsAvx2(const float* c, float center, const float* const* a, const float* const* b,
                  const float* coef, std::size_t pairs, float* out, std::size_t m) {
  sumPairs(c, center, a, b, coef, pairs, out, m);
}

}  // namespace tavrin::decimator_kernels
#endif
