// The vector kernels with 256-bit AVX2 vectors: eight floats or four doubles. This
// file alone is compiled for AVX2 (without FMA: a fused multiply-add would round
// differently), and its functions run only after simdRunnable(Simd::Avx2) said
// the processor and the OS support it.
#include "analysis/kernels.h"

#if TAVRIN_X86_KERNELS
#if !defined(__AVX2__)
#error "kernels_avx2.cpp must be compiled for AVX2 (see analysis/CMakeLists.txt)"
#endif
#include <immintrin.h>

#include "analysis/kernels_impl.h"

namespace tavrin::kernels {

namespace {

// Supplies the float operations the transform templates are written over. Multiply and add stay
// separate instructions, each rounding once, as in the plain loop.
struct F32x8 {
  using T = __m256;
  // Eight lanes let firstStages finish half-sizes 1, 2 and 4 in registers, so the later passes
  // start at 8.
  static constexpr std::size_t W = 8;
  // Unaligned on purpose: the twiddles of half-size 8 start at index 7, and src may begin at any
  // sample.
  static T load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T set1(float v) { return _mm256_set1_ps(v); }
  static T zero() { return _mm256_setzero_ps(); }
  static T add(T a, T b) { return _mm256_add_ps(a, b); }
  static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T sqrt(T a) { return _mm256_sqrt_ps(a); }
  // 8 × 8 transpose: pairs, then quads within each 128-bit half, then halves.
  static void transpose(T* r) {
    // All eight rows are read into temporaries before any is overwritten. t0 holds elements 0 and
    // 1 of rows 0 and 1 in its low half, 4 and 5 in its high half.
    const T t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const T t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const T t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const T t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    // u0 now has element 0 of rows 0 to 3 low and element 4 of the same rows high.
    const T u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const T u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const T u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const T u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const T u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const T u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const T u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const T u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    // 0x20 joins the low halves, giving element 0 of all eight rows; 0x31 below joins the high
    // halves, giving element 4.
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
  }
};

// Has no sub, sqrt or transpose because lagSums needs none of them.
struct F64x4 {
  using T = __m256d;
  static constexpr std::size_t W = 4;
  static T load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, T v) { _mm256_storeu_pd(p, v); }
  static T set1(double v) { return _mm256_set1_pd(v); }
  static T zero() { return _mm256_setzero_pd(); }
  static T add(T a, T b) { return _mm256_add_pd(a, b); }
  static T mul(T a, T b) { return _mm256_mul_pd(a, b); }
};

// lagSums keeps four accumulators of W lanes, so it writes 16 sums, the count kernels.h promises
// callers.
static_assert(4 * F64x4::W == lagBlockAvx2);

}  // namespace

// For n = 2048, eight stages remain after the in-register ones and run as passes of 3, 3 and 2.
void fftAvx2(const FftView& f, const float* src) {
  impl::transform<F32x8>(f, src);
}

// With n = 100 and k0 = 80, five terms per lag are summed in vectors; lag 80 then adds its other
// 15 singly, and lag 95 has none left.
void lagSumsAvx2(const double* y, std::int64_t n, std::int64_t k0, double* sums) {
  impl::lagSums<F64x4>(y, n, k0, sums);
}

}  // namespace tavrin::kernels
#endif
