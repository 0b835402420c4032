// Compiled with AVX-512F enabled; called only after the processor has been
// checked for it.
// The intrinsics header seeds "undefined" vectors by self-initialisation,
// which some compiler versions report as uninitialised use once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include "dsp/fbblas_kernels.h"

namespace howl::fbblas {
namespace {

constexpr std::int64_t kLanes = 16;

// Lanes 0..count-1 of a 16-lane mask, count in 0..15.
__mmask16 firstLanes(std::int64_t count) noexcept {
  return static_cast<__mmask16>((1u << count) - 1u);
}

}  // namespace

// Four accumulators cover the FMA latency at two loads per cycle; the sum is
// taken in a different order than the scalar variant. The window is read
// with unaligned loads: reading aligned blocks and shifting pairs of them
// into place with a permute measured slower on this core class. The
// remainder is read with masked loads, which never touch the lanes outside
// the mask.
float dotAvx512(const float* taps, const float* window, std::int64_t n) noexcept {
  // Named accumulators rather than an array: the compiler keeps these in
  // registers, where an array would round-trip through the stack.
  __m512 acc0 = _mm512_setzero_ps();
  __m512 acc1 = _mm512_setzero_ps();
  __m512 acc2 = _mm512_setzero_ps();
  __m512 acc3 = _mm512_setzero_ps();
  std::int64_t k = 0;
  for (; k + 4 * kLanes <= n; k += 4 * kLanes) {
    acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(taps + k), _mm512_loadu_ps(window + k), acc0);
    acc1 = _mm512_fmadd_ps(_mm512_loadu_ps(taps + k + kLanes),
                           _mm512_loadu_ps(window + k + kLanes), acc1);
    acc2 = _mm512_fmadd_ps(_mm512_loadu_ps(taps + k + 2 * kLanes),
                           _mm512_loadu_ps(window + k + 2 * kLanes), acc2);
    acc3 = _mm512_fmadd_ps(_mm512_loadu_ps(taps + k + 3 * kLanes),
                           _mm512_loadu_ps(window + k + 3 * kLanes), acc3);
  }
  for (; k + kLanes <= n; k += kLanes) {
    acc0 = _mm512_fmadd_ps(_mm512_loadu_ps(taps + k), _mm512_loadu_ps(window + k), acc0);
  }
  if (k < n) {
    const __mmask16 rest = firstLanes(n - k);
    acc1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(rest, taps + k),
                           _mm512_maskz_loadu_ps(rest, window + k), acc1);
  }
  return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(acc0, acc1), _mm512_add_ps(acc2, acc3)));
}

// One fused multiply-add per tap: the product is not rounded on its own, so
// a tap may differ from the scalar variant's by the rounding of step * sample.
void axpyAvx512(float* taps, float step, const float* window, std::int64_t n) noexcept {
  const __m512 scale = _mm512_set1_ps(step);
  std::int64_t k = 0;
  // Two blocks per pass, loads first, so the loads run ahead of the stores.
  for (; k + 2 * kLanes <= n; k += 2 * kLanes) {
    const __m512 sample0 = _mm512_loadu_ps(window + k);
    const __m512 sample1 = _mm512_loadu_ps(window + k + kLanes);
    const __m512 tap0 = _mm512_loadu_ps(taps + k);
    const __m512 tap1 = _mm512_loadu_ps(taps + k + kLanes);
    _mm512_storeu_ps(taps + k, _mm512_fmadd_ps(scale, sample0, tap0));
    _mm512_storeu_ps(taps + k + kLanes, _mm512_fmadd_ps(scale, sample1, tap1));
  }
  for (; k + kLanes <= n; k += kLanes) {
    _mm512_storeu_ps(taps + k, _mm512_fmadd_ps(scale, _mm512_loadu_ps(window + k),
                                               _mm512_loadu_ps(taps + k)));
  }
  if (k < n) {
    const __mmask16 rest = firstLanes(n - k);
    _mm512_mask_storeu_ps(taps + k, rest,
                          _mm512_fmadd_ps(scale, _mm512_maskz_loadu_ps(rest, window + k),
                                          _mm512_maskz_loadu_ps(rest, taps + k)));
  }
}

}  // namespace howl::fbblas
