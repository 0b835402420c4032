// Compiled with AVX2 and FMA enabled; called only after the processor has
// been checked for both.
#include <immintrin.h>

#include "dsp/fbblas_kernels.h"

namespace howl::fbblas {
namespace {

constexpr std::int64_t kLanes = 8;

float horizontalSum(__m256 v) noexcept {
  __m128 pair = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  pair = _mm_add_ps(pair, _mm_movehl_ps(pair, pair));
  pair = _mm_add_ss(pair, _mm_movehdup_ps(pair));
  return _mm_cvtss_f32(pair);
}

// The total of eight accumulators, in the one order both sums use.
float totalOf(__m256 acc0, __m256 acc1, __m256 acc2, __m256 acc3, __m256 acc4, __m256 acc5,
              __m256 acc6, __m256 acc7) noexcept {
  return horizontalSum(
      _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)),
                    _mm256_add_ps(_mm256_add_ps(acc4, acc5), _mm256_add_ps(acc6, acc7))));
}

// Eight taps updated in place by one fused multiply-add each; returns them.
__m256 updatedTaps(float* taps, __m256 scale, const float* window) noexcept {
  const __m256 updated = _mm256_fmadd_ps(scale, _mm256_loadu_ps(window), _mm256_loadu_ps(taps));
  _mm256_storeu_ps(taps, updated);
  return updated;
}

}  // namespace

// Eight independent accumulators hide the FMA latency behind the loads; the
// sum is therefore taken in a different order than the scalar variant. They
// are named variables so that the compiler keeps them in registers.
float dotAvx2(const float* taps, const float* window, std::int64_t n) noexcept {
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  __m256 acc2 = _mm256_setzero_ps();
  __m256 acc3 = _mm256_setzero_ps();
  __m256 acc4 = _mm256_setzero_ps();
  __m256 acc5 = _mm256_setzero_ps();
  __m256 acc6 = _mm256_setzero_ps();
  __m256 acc7 = _mm256_setzero_ps();
  std::int64_t k = 0;
  for (; k + 8 * kLanes <= n; k += 8 * kLanes) {
    const float* t = taps + k;
    const float* w = window + k;
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(t), _mm256_loadu_ps(w), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(t + 8), _mm256_loadu_ps(w + 8), acc1);
    acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(t + 16), _mm256_loadu_ps(w + 16), acc2);
    acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(t + 24), _mm256_loadu_ps(w + 24), acc3);
    acc4 = _mm256_fmadd_ps(_mm256_loadu_ps(t + 32), _mm256_loadu_ps(w + 32), acc4);
    acc5 = _mm256_fmadd_ps(_mm256_loadu_ps(t + 40), _mm256_loadu_ps(w + 40), acc5);
    acc6 = _mm256_fmadd_ps(_mm256_loadu_ps(t + 48), _mm256_loadu_ps(w + 48), acc6);
    acc7 = _mm256_fmadd_ps(_mm256_loadu_ps(t + 56), _mm256_loadu_ps(w + 56), acc7);
  }
  for (; k + kLanes <= n; k += kLanes) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(taps + k), _mm256_loadu_ps(window + k), acc0);
  }
  float total = totalOf(acc0, acc1, acc2, acc3, acc4, acc5, acc6, acc7);
  for (; k < n; ++k) total += taps[k] * window[k];
  return total;
}

// One fused multiply-add per tap: the product is not rounded on its own, so
// a tap may differ from the scalar variant's by the rounding of step * sample.
void axpyAvx2(float* taps, float step, const float* window, std::int64_t n) noexcept {
  const __m256 scale = _mm256_set1_ps(step);
  std::int64_t k = 0;
  // Two blocks per pass, loads first, so the loads run ahead of the stores.
  for (; k + 2 * kLanes <= n; k += 2 * kLanes) {
    const __m256 sample0 = _mm256_loadu_ps(window + k);
    const __m256 sample1 = _mm256_loadu_ps(window + k + kLanes);
    const __m256 tap0 = _mm256_loadu_ps(taps + k);
    const __m256 tap1 = _mm256_loadu_ps(taps + k + kLanes);
    _mm256_storeu_ps(taps + k, _mm256_fmadd_ps(scale, sample0, tap0));
    _mm256_storeu_ps(taps + k + kLanes, _mm256_fmadd_ps(scale, sample1, tap1));
  }
  for (; k + kLanes <= n; k += kLanes) {
    _mm256_storeu_ps(taps + k, _mm256_fmadd_ps(scale, _mm256_loadu_ps(window + k),
                                               _mm256_loadu_ps(taps + k)));
  }
  const __m128 scalarStep = _mm_set_ss(step);
  for (; k < n; ++k) {
    taps[k] = _mm_cvtss_f32(_mm_fmadd_ss(scalarStep, _mm_set_ss(window[k]), _mm_set_ss(taps[k])));
  }
}

// axpyAvx2 and dotAvx2 over window - 1 in one pass: each tap is updated as
// axpyAvx2 updates it, and the products are summed into the same eight
// accumulators in the same blocks and added up in the same order as dotAvx2
// does, so the result is the same to the bit. The window of the sum is read
// with a load of its own rather than shuffled out of the update's window:
// the shuffle would compete with the two multiply-adds for the vector ports,
// a load uses ports that are otherwise idle.
float updateDotAvx2(float* taps, float step, const float* window, std::int64_t n) noexcept {
  const __m256 scale = _mm256_set1_ps(step);
  const float* next = window - 1;
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  __m256 acc2 = _mm256_setzero_ps();
  __m256 acc3 = _mm256_setzero_ps();
  __m256 acc4 = _mm256_setzero_ps();
  __m256 acc5 = _mm256_setzero_ps();
  __m256 acc6 = _mm256_setzero_ps();
  __m256 acc7 = _mm256_setzero_ps();
  std::int64_t k = 0;
  for (; k + 8 * kLanes <= n; k += 8 * kLanes) {
    float* t = taps + k;
    const float* w = window + k;
    const float* x = next + k;
    acc0 = _mm256_fmadd_ps(updatedTaps(t, scale, w), _mm256_loadu_ps(x), acc0);
    acc1 = _mm256_fmadd_ps(updatedTaps(t + 8, scale, w + 8), _mm256_loadu_ps(x + 8), acc1);
    acc2 = _mm256_fmadd_ps(updatedTaps(t + 16, scale, w + 16), _mm256_loadu_ps(x + 16), acc2);
    acc3 = _mm256_fmadd_ps(updatedTaps(t + 24, scale, w + 24), _mm256_loadu_ps(x + 24), acc3);
    acc4 = _mm256_fmadd_ps(updatedTaps(t + 32, scale, w + 32), _mm256_loadu_ps(x + 32), acc4);
    acc5 = _mm256_fmadd_ps(updatedTaps(t + 40, scale, w + 40), _mm256_loadu_ps(x + 40), acc5);
    acc6 = _mm256_fmadd_ps(updatedTaps(t + 48, scale, w + 48), _mm256_loadu_ps(x + 48), acc6);
    acc7 = _mm256_fmadd_ps(updatedTaps(t + 56, scale, w + 56), _mm256_loadu_ps(x + 56), acc7);
  }
  for (; k + kLanes <= n; k += kLanes) {
    acc0 = _mm256_fmadd_ps(updatedTaps(taps + k, scale, window + k), _mm256_loadu_ps(next + k),
                           acc0);
  }
  float total = totalOf(acc0, acc1, acc2, acc3, acc4, acc5, acc6, acc7);
  const __m128 scalarStep = _mm_set_ss(step);
  for (; k < n; ++k) {
    taps[k] = _mm_cvtss_f32(_mm_fmadd_ss(scalarStep, _mm_set_ss(window[k]), _mm_set_ss(taps[k])));
    total += taps[k] * next[k];
  }
  return total;
}

}  // namespace howl::fbblas
