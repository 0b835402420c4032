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
// taken in a different order than the scalar variant. The remainder is read
// with masked loads, which never touch the lanes outside the mask.
float dotAvx512(const float* taps, const float* window, std::int64_t n) noexcept {
  __m512 acc[4];
  for (__m512& a : acc) a = _mm512_setzero_ps();
  std::int64_t k = 0;
  for (; k + 4 * kLanes <= n; k += 4 * kLanes) {
    for (int j = 0; j < 4; ++j) {
      const std::int64_t at = k + j * kLanes;
      acc[j] = _mm512_fmadd_ps(_mm512_loadu_ps(taps + at), _mm512_loadu_ps(window + at), acc[j]);
    }
  }
  for (; k + kLanes <= n; k += kLanes) {
    acc[0] = _mm512_fmadd_ps(_mm512_loadu_ps(taps + k), _mm512_loadu_ps(window + k), acc[0]);
  }
  if (k < n) {
    const __mmask16 rest = firstLanes(n - k);
    acc[1] = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(rest, taps + k),
                             _mm512_maskz_loadu_ps(rest, window + k), acc[1]);
  }
  const __m512 sum =
      _mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3]));
  return _mm512_reduce_add_ps(sum);
}

// Multiply, then add: the product is rounded before the sum exactly as in the
// scalar variant, so every variant leaves the same taps.
void axpyAvx512(float* taps, float step, const float* window, std::int64_t n) noexcept {
  const __m512 scale = _mm512_set1_ps(step);
  std::int64_t k = 0;
  for (; k + 2 * kLanes <= n; k += 2 * kLanes) {
    for (int j = 0; j < 2; ++j) {
      const std::int64_t at = k + j * kLanes;
      const __m512 update = _mm512_mul_ps(scale, _mm512_loadu_ps(window + at));
      _mm512_storeu_ps(taps + at, _mm512_add_ps(_mm512_loadu_ps(taps + at), update));
    }
  }
  for (; k + kLanes <= n; k += kLanes) {
    const __m512 update = _mm512_mul_ps(scale, _mm512_loadu_ps(window + k));
    _mm512_storeu_ps(taps + k, _mm512_add_ps(_mm512_loadu_ps(taps + k), update));
  }
  if (k < n) {
    const __mmask16 rest = firstLanes(n - k);
    const __m512 update = _mm512_mul_ps(scale, _mm512_maskz_loadu_ps(rest, window + k));
    _mm512_mask_storeu_ps(taps + k, rest,
                          _mm512_add_ps(_mm512_maskz_loadu_ps(rest, taps + k), update));
  }
}

}  // namespace howl::fbblas
