/*
 * On x86 with SSE, reads MXCSR, sets the flush-to-zero and denormals-are-zero bits, and returns
 * the old value for restoring. Elsewhere both calls do nothing and the saved value is 0.
 */
#include "dsp/denormals.h"

#if defined(__SSE__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#define HOWL_HAS_MXCSR 1
#include <xmmintrin.h>
#endif

namespace howl {

#if defined(HOWL_HAS_MXCSR)
namespace {
constexpr std::uint32_t kFlushToZero = 0x8000;      // MXCSR.FTZ
constexpr std::uint32_t kDenormalsAreZero = 0x0040;  // MXCSR.DAZ
}  // namespace

std::uint32_t enableFlushDenormals() noexcept {
  const std::uint32_t previous = _mm_getcsr();
  // Bits are only ORed in, so the rounding mode and exception masks carry over unchanged.
  _mm_setcsr(previous | kFlushToZero | kDenormalsAreZero);
  return previous;
}

void restoreFloatControl(std::uint32_t previous) noexcept {
  _mm_setcsr(previous);
}
#else
std::uint32_t enableFlushDenormals() noexcept { return 0; }
void restoreFloatControl(std::uint32_t) noexcept {}
#endif

}  // namespace howl
