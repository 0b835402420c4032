/*
 * Reports AVX2, FMA and AVX-512F through whichever of three compile-time branches applies. GCC and
 * Clang on x86 use the compiler's runtime checks, and MSVC on x86 reads CPUID leaves 1 and 7
 * itself. Each feature then also needs the operating system's XCR0 register to show that the
 * matching register state is saved. On any other target all three stay false.
 */
#include "dsp/cpu_features.h"

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <immintrin.h>
#include <intrin.h>
#endif

namespace howl {

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))

// The compiler's runtime already checks that the OS saves the wide registers
// (XGETBV) before it reports an AVX feature.
CpuFeatures detectCpuFeatures() noexcept {
  __builtin_cpu_init();
  CpuFeatures features;
  features.avx2 = __builtin_cpu_supports("avx2") != 0;
  features.fma = __builtin_cpu_supports("fma") != 0;
  features.avx512f = __builtin_cpu_supports("avx512f") != 0;
  return features;
}

#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))

CpuFeatures detectCpuFeatures() noexcept {
  int leaf1[4] = {};
  int leaf7[4] = {};
  __cpuid(leaf1, 1);
  __cpuidex(leaf7, 7, 0);
  // This requires OSXSAVE (leaf 1 ECX bit 27) and XCR0 bits 1 and 2, which mark the SSE and AVX
  // state as saved.
  const bool osSavesYmm = (leaf1[2] & (1 << 27)) != 0 && (_xgetbv(0) & 0x6) == 0x6;
  // 0xE6 adds XCR0 bits 5 to 7, the opmask and upper ZMM state that AVX-512 needs.
  const bool osSavesZmm = osSavesYmm && (_xgetbv(0) & 0xE6) == 0xE6;
  CpuFeatures features;
  features.avx2 = osSavesYmm && (leaf7[1] & (1 << 5)) != 0;
  features.fma = osSavesYmm && (leaf1[2] & (1 << 12)) != 0;
  features.avx512f = osSavesZmm && (leaf7[1] & (1 << 16)) != 0;
  return features;
}

#else

CpuFeatures detectCpuFeatures() noexcept { return {}; }

#endif

}  // namespace howl
