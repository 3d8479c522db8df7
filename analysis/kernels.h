#pragma once
// The engine's hot loops in vector form: the spectrum transform and the sums of the
// tempo autocorrelation. Each entry point does exactly the floating-point operations
// of the plain loops in fft.cpp and tempo.cpp, element by element and in the same
// order for every element, so its results are the same bits; only the order in
// which independent elements are visited and how many share an instruction differ.
//
// Only call an entry point whose level simdRunnable() reports: the AVX2 ones use
// instructions older processors lack.
#include <cstddef>
#include <cstdint>

// The vector levels exist on x86-64 only; elsewhere everything runs plain.
#if defined(__x86_64__) || defined(_M_X64)
#define TAVRIN_X86_KERNELS 1
#else
#define TAVRIN_X86_KERNELS 0
#endif

namespace tavrin::kernels {

// Raw view of a transform's tables and working arrays (see fft.h).
struct FftView {
  std::size_t n;            // a power of two, at least minFftSize
  const std::int64_t* rev;  // bit-reversal permutation
  const float* win;         // Hann window
  const float* stageCs;     // twiddles stage by stage: half-size h at h − 1
  const float* stageSn;
  float* re;
  float* im;
  float* mag;  // n/2 magnitudes out
};

// Smallest transform the vector paths take (smaller ones stay plain).
inline constexpr std::size_t minFftSize = 256;

// Windows the last n samples ending at src + n, transforms, writes the magnitudes.
void fftSse2(const FftView& f, const float* src);
void fftAvx2(const FftView& f, const float* src);

// Sums of the tempo autocorrelation for a block of lags k0 … k0 + B − 1:
// sums[l] = y[k0+l]·y[0] + y[k0+l+1]·y[1] + …, over every i with i + k0 + l < n,
// added in ascending i from 0.0; 0 for lags of n and above. B = lagBlockSse2 or
// lagBlockAvx2 values are written.
inline constexpr std::int64_t lagBlockSse2 = 8;
inline constexpr std::int64_t lagBlockAvx2 = 16;
void lagSumsSse2(const double* y, std::int64_t n, std::int64_t k0, double* sums);
void lagSumsAvx2(const double* y, std::int64_t n, std::int64_t k0, double* sums);

}  // namespace tavrin::kernels
