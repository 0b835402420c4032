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

// The total of four accumulators, in the one order both sums use.
float totalOf(__m512 acc0, __m512 acc1, __m512 acc2, __m512 acc3) noexcept {
  return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(acc0, acc1), _mm512_add_ps(acc2, acc3)));
}

// Sixteen taps updated in place by one fused multiply-add each; returns them.
__m512 updatedTaps(float* taps, __m512 scale, __m512 window) noexcept {
  const __m512 updated = _mm512_fmadd_ps(scale, window, _mm512_loadu_ps(taps));
  _mm512_storeu_ps(taps, updated);
  return updated;
}

// The block one sample behind `current`: the last lane of `previous`, then
// lanes 0..14 of `current`.
__m512 oneSampleBack(__m512 current, __m512 previous) noexcept {
  return _mm512_castsi512_ps(
      _mm512_alignr_epi32(_mm512_castps_si512(current), _mm512_castps_si512(previous), 15));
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
  return totalOf(acc0, acc1, acc2, acc3);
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

// axpyAvx512 and dotAvx512 over window - 1 in one pass: each tap is updated
// as axpyAvx512 updates it, and the products are summed into the same four
// accumulators in the same blocks and reduced in the same order as
// dotAvx512 does, so the result is the same to the bit. Each window block is
// loaded once; the sum's block, one sample behind, is shifted together from
// it and its predecessor, which saves a second load that would almost always
// straddle two cache lines.
float updateDotAvx512(float* taps, float step, const float* window, std::int64_t n) noexcept {
  const __m512 scale = _mm512_set1_ps(step);
  __m512 previous = _mm512_set1_ps(window[-1]);  // only its last lane is used
  __m512 acc0 = _mm512_setzero_ps();
  __m512 acc1 = _mm512_setzero_ps();
  __m512 acc2 = _mm512_setzero_ps();
  __m512 acc3 = _mm512_setzero_ps();
  std::int64_t k = 0;
  for (; k + 4 * kLanes <= n; k += 4 * kLanes) {
    const __m512 w0 = _mm512_loadu_ps(window + k);
    const __m512 w1 = _mm512_loadu_ps(window + k + kLanes);
    const __m512 w2 = _mm512_loadu_ps(window + k + 2 * kLanes);
    const __m512 w3 = _mm512_loadu_ps(window + k + 3 * kLanes);
    acc0 = _mm512_fmadd_ps(updatedTaps(taps + k, scale, w0), oneSampleBack(w0, previous), acc0);
    acc1 = _mm512_fmadd_ps(updatedTaps(taps + k + kLanes, scale, w1), oneSampleBack(w1, w0), acc1);
    acc2 = _mm512_fmadd_ps(updatedTaps(taps + k + 2 * kLanes, scale, w2), oneSampleBack(w2, w1),
                           acc2);
    acc3 = _mm512_fmadd_ps(updatedTaps(taps + k + 3 * kLanes, scale, w3), oneSampleBack(w3, w2),
                           acc3);
    previous = w3;
  }
  for (; k + kLanes <= n; k += kLanes) {
    const __m512 w = _mm512_loadu_ps(window + k);
    acc0 = _mm512_fmadd_ps(updatedTaps(taps + k, scale, w), oneSampleBack(w, previous), acc0);
    previous = w;
  }
  if (k < n) {
    // Lanes outside the mask are zero in all three operands, as in dotAvx512.
    const __mmask16 rest = firstLanes(n - k);
    const __m512 w = _mm512_maskz_loadu_ps(rest, window + k);
    const __m512 updated =
        _mm512_maskz_fmadd_ps(rest, scale, w, _mm512_maskz_loadu_ps(rest, taps + k));
    _mm512_mask_storeu_ps(taps + k, rest, updated);
    acc1 = _mm512_fmadd_ps(updated, _mm512_maskz_mov_ps(rest, oneSampleBack(w, previous)), acc1);
  }
  return totalOf(acc0, acc1, acc2, acc3);
}

}  // namespace howl::fbblas
