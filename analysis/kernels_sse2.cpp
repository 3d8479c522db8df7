// The vector kernels with 128-bit SSE2 vectors: four floats or two doubles. Every
// x86-64 processor has them, so this level needs no check and no special flags.
#include "analysis/kernels.h"

#if TAVRIN_X86_KERNELS
#include <emmintrin.h>

#include "analysis/kernels_impl.h"

namespace tavrin::kernels {

namespace {

struct F32x4 {
  using T = __m128;
  static constexpr std::size_t W = 4;
  static T load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, T v) { _mm_storeu_ps(p, v); }
  static T set1(float v) { return _mm_set1_ps(v); }
  static T zero() { return _mm_setzero_ps(); }
  static T add(T a, T b) { return _mm_add_ps(a, b); }
  static T sub(T a, T b) { return _mm_sub_ps(a, b); }
  static T mul(T a, T b) { return _mm_mul_ps(a, b); }
  static T sqrt(T a) { return _mm_sqrt_ps(a); }
  static void transpose(T* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
};

struct F64x2 {
  using T = __m128d;
  static constexpr std::size_t W = 2;
  static T load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, T v) { _mm_storeu_pd(p, v); }
  static T set1(double v) { return _mm_set1_pd(v); }
  static T zero() { return _mm_setzero_pd(); }
  static T add(T a, T b) { return _mm_add_pd(a, b); }
  static T mul(T a, T b) { return _mm_mul_pd(a, b); }
};

static_assert(4 * F64x2::W == lagBlockSse2);

}  // namespace

void fftSse2(const FftView& f, const float* src) {
  impl::transform<F32x4>(f, src);
}

void lagSumsSse2(const double* y, std::int64_t n, std::int64_t k0, double* sums) {
  impl::lagSums<F64x2>(y, n, k0, sums);
}

}  // namespace tavrin::kernels
#endif
