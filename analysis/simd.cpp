// Processor check for the vector levels. AVX2 needs three things: the processor's
// AVX2 bit, its AVX bit, and the OS saving the 256-bit registers on a context
// switch (OSXSAVE set and XCR0 bits 1 and 2, XMM and YMM state). Without the last
// one the instructions would fault, so it is checked rather than assumed.
#include "analysis/simd.h"

#include "analysis/kernels.h"

#if TAVRIN_X86_KERNELS
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace tavrin {

namespace {

#if TAVRIN_X86_KERNELS
struct CpuidRegs {
  unsigned a = 0, b = 0, c = 0, d = 0;
};

CpuidRegs cpuid(unsigned leaf, unsigned sub) {
  CpuidRegs r;
#if defined(_MSC_VER) && !defined(__clang__)
  int v[4];
  __cpuidex(v, static_cast<int>(leaf), static_cast<int>(sub));
  r.a = static_cast<unsigned>(v[0]);
  r.b = static_cast<unsigned>(v[1]);
  r.c = static_cast<unsigned>(v[2]);
  r.d = static_cast<unsigned>(v[3]);
#else
  __cpuid_count(leaf, sub, r.a, r.b, r.c, r.d);
#endif
  return r;
}

// XCR0, the register-state components the OS has enabled. Only valid to read
// when OSXSAVE is set.
unsigned long long xcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
#endif
}

bool cpuHasAvx2() {
  if (cpuid(0, 0).a < 7) return false;
  const CpuidRegs l1 = cpuid(1, 0);
  const bool osxsave = (l1.c >> 27) & 1;
  const bool avx = (l1.c >> 28) & 1;
  if (!osxsave || !avx) return false;
  if ((xcr0() & 0x6) != 0x6) return false;  // XMM and YMM state saved by the OS
  return (cpuid(7, 0).b >> 5) & 1;
}
#endif

}  // namespace

bool simdRunnable(Simd s) {
  switch (s) {
    case Simd::Plain:
      return true;
#if TAVRIN_X86_KERNELS
    case Simd::Sse2:
      return true;  // part of x86-64 itself
    case Simd::Avx2: {
      static const bool has = cpuHasAvx2();
      return has;
    }
#else
    case Simd::Sse2:
    case Simd::Avx2:
      return false;
#endif
  }
  return false;
}

Simd bestSimd() {
  static const Simd best = simdRunnable(Simd::Avx2)   ? Simd::Avx2
                           : simdRunnable(Simd::Sse2) ? Simd::Sse2
                                                      : Simd::Plain;
  return best;
}

std::vector<Simd> runnableSimd() {
  std::vector<Simd> out;
  for (Simd s : {Simd::Plain, Simd::Sse2, Simd::Avx2})
    if (simdRunnable(s)) out.push_back(s);
  return out;
}

const char* simdName(Simd s) {
  switch (s) {
    case Simd::Plain:
      return "plain";
    case Simd::Sse2:
      return "sse2";
    case Simd::Avx2:
      return "avx2";
  }
  return "?";
}

}  // namespace tavrin
