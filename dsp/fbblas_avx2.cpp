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

}  // namespace

// Eight independent accumulators hide the FMA latency behind the loads; the
// sum is therefore taken in a different order than the scalar variant.
float dotAvx2(const float* taps, const float* window, std::int64_t n) noexcept {
  __m256 acc[8];
  for (__m256& a : acc) a = _mm256_setzero_ps();
  std::int64_t k = 0;
  for (; k + 8 * kLanes <= n; k += 8 * kLanes) {
    for (int j = 0; j < 8; ++j) {
      const std::int64_t at = k + j * kLanes;
      acc[j] = _mm256_fmadd_ps(_mm256_loadu_ps(taps + at), _mm256_loadu_ps(window + at), acc[j]);
    }
  }
  for (; k + kLanes <= n; k += kLanes) {
    acc[0] = _mm256_fmadd_ps(_mm256_loadu_ps(taps + k), _mm256_loadu_ps(window + k), acc[0]);
  }
  const __m256 sum = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])),
      _mm256_add_ps(_mm256_add_ps(acc[4], acc[5]), _mm256_add_ps(acc[6], acc[7])));
  float total = horizontalSum(sum);
  for (; k < n; ++k) total += taps[k] * window[k];
  return total;
}

// Multiply, then add: the product is rounded before the sum exactly as in the
// scalar variant, so every variant leaves the same taps.
void axpyAvx2(float* taps, float step, const float* window, std::int64_t n) noexcept {
  const __m256 scale = _mm256_set1_ps(step);
  std::int64_t k = 0;
  for (; k + 4 * kLanes <= n; k += 4 * kLanes) {
    for (int j = 0; j < 4; ++j) {
      const std::int64_t at = k + j * kLanes;
      const __m256 update = _mm256_mul_ps(scale, _mm256_loadu_ps(window + at));
      _mm256_storeu_ps(taps + at, _mm256_add_ps(_mm256_loadu_ps(taps + at), update));
    }
  }
  for (; k + kLanes <= n; k += kLanes) {
    const __m256 update = _mm256_mul_ps(scale, _mm256_loadu_ps(window + k));
    _mm256_storeu_ps(taps + k, _mm256_add_ps(_mm256_loadu_ps(taps + k), update));
  }
  for (; k < n; ++k) taps[k] = taps[k] + step * window[k];
}

}  // namespace howl::fbblas
