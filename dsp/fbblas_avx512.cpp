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
// The AVX2 variant's block: the tail is summed in blocks of this many lanes
// into the low half of the first accumulator, as that variant does.
constexpr std::int64_t kHalfLanes = 8;
constexpr __mmask16 kLowHalf = 0x00FF;

// Lanes 0..count-1 of a 16-lane mask, count in 0..15.
__mmask16 firstLanes(std::int64_t count) noexcept {
  return static_cast<__mmask16>((1u << count) - 1u);
}

// Lanes 0..7 of the result: the sum of v's two halves.
__m512 halvesAdded(__m512 v) noexcept {
  return _mm512_add_ps(v, _mm512_shuffle_f32x4(v, v, _MM_SHUFFLE(3, 2, 3, 2)));
}

// The total of four accumulators, added in the order the AVX2 variant adds
// its eight (accumulator k here holds its accumulators 2k and 2k + 1 side by
// side), so that both variants give the same sum to the bit.
float totalOf(__m512 acc0, __m512 acc1, __m512 acc2, __m512 acc3) noexcept {
  const __m512 eight = _mm512_add_ps(_mm512_add_ps(halvesAdded(acc0), halvesAdded(acc1)),
                                     _mm512_add_ps(halvesAdded(acc2), halvesAdded(acc3)));
  __m128 pair = _mm_add_ps(_mm512_castps512_ps128(eight), _mm512_extractf32x4_ps(eight, 1));
  pair = _mm_add_ps(pair, _mm_movehl_ps(pair, pair));
  pair = _mm_add_ss(pair, _mm_movehdup_ps(pair));
  return _mm_cvtss_f32(pair);
}

// Sixteen taps updated in place by one fused multiply-add each; returns them.
__m512 updatedTaps(float* taps, __m512 scale, __m512 window) noexcept {
  const __m512 updated = _mm512_fmadd_ps(scale, window, _mm512_loadu_ps(taps));
  _mm512_storeu_ps(taps, updated);
  return updated;
}

// The taps in the lanes of `lanes` updated in place, the others untouched;
// returns them, zero outside the mask.
__m512 updatedTaps(float* taps, __m512 scale, const float* window, __mmask16 lanes) noexcept {
  const __m512 updated = _mm512_maskz_fmadd_ps(lanes, scale, _mm512_maskz_loadu_ps(lanes, window),
                                               _mm512_maskz_loadu_ps(lanes, taps));
  _mm512_mask_storeu_ps(taps, lanes, updated);
  return updated;
}

// The block one sample behind `current`: the last lane of `previous`, then
// lanes 0..14 of `current`.
__m512 oneSampleBack(__m512 current, __m512 previous) noexcept {
  return _mm512_castsi512_ps(
      _mm512_alignr_epi32(_mm512_castps_si512(current), _mm512_castps_si512(previous), 15));
}

}  // namespace

// Four accumulators cover the FMA latency at two loads per cycle. Each lane
// sums the same products in the same order as the matching lane of the AVX2
// variant's eight accumulators, the tail too, and the total is taken in that
// variant's order, so the two give the same result to the bit: choosing
// between them by speed never changes what the canceller computes. The
// window is read with unaligned loads: reading aligned blocks and shifting
// pairs of them into place with a permute measured slower on this core
// class. Tails are read with masked loads, which never touch the lanes
// outside the mask.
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
  for (; k + kHalfLanes <= n; k += kHalfLanes) {
    acc0 = _mm512_mask3_fmadd_ps(_mm512_maskz_loadu_ps(kLowHalf, taps + k),
                                 _mm512_maskz_loadu_ps(kLowHalf, window + k), acc0, kLowHalf);
  }
  float total = totalOf(acc0, acc1, acc2, acc3);
  for (; k < n; ++k) total += taps[k] * window[k];
  return total;
}

// One fused multiply-add per tap: the product is not rounded on its own, so
// a tap may differ from the scalar variant's by the rounding of step * sample.
// The same taps as the AVX2 variant, to the bit.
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
  if (k < n) updatedTaps(taps + k, scale, window + k, firstLanes(n - k));
}

// axpyAvx512 and dotAvx512 over window - 1 in one pass: each tap is updated
// as axpyAvx512 updates it, and the products are summed into the same four
// accumulators in the same blocks and totalled in the same order as
// dotAvx512 does, so the result is the same to the bit, and so the AVX2
// variant's. Each window block is loaded once; the sum's block, one sample
// behind, is shifted together from it and its predecessor, which saves a
// second load that would almost always straddle two cache lines.
float updateDotAvx512(float* taps, float step, const float* window, std::int64_t n) noexcept {
  const __m512 scale = _mm512_set1_ps(step);
  const float* next = window - 1;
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
  for (; k + kHalfLanes <= n; k += kHalfLanes) {
    acc0 = _mm512_mask3_fmadd_ps(updatedTaps(taps + k, scale, window + k, kLowHalf),
                                 _mm512_maskz_loadu_ps(kLowHalf, next + k), acc0, kLowHalf);
  }
  float total = totalOf(acc0, acc1, acc2, acc3);
  if (k < n) {
    // The last few taps are updated together, then summed one by one in tap
    // order as the AVX2 variant sums them; the sum reads no tap it updates.
    updatedTaps(taps + k, scale, window + k, firstLanes(n - k));
    for (; k < n; ++k) total += taps[k] * next[k];
  }
  return total;
}

}  // namespace howl::fbblas
