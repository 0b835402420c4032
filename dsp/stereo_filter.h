#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define HOWL_STEREO_FILTER_SSE2 1
#include <emmintrin.h>
#else
#include "dsp/filter_kernel.h"
#endif

namespace howl {

// State of one recursive filter of order N serving both channels of a stereo
// signal: one state vector per channel, laid out as filterStep expects.
template <std::size_t Order>
struct StereoFilterState {
  static constexpr std::size_t kLength = 2 * Order + 1;
  alignas(16) std::array<double, kLength> left{};
  alignas(16) std::array<double, kLength> right{};
};

struct StereoSample {
  float left;
  float right;
};

// One filterStep on each channel. The two channels are independent
// recursions, so they run in the two lanes of one double vector: each lane
// does exactly the scalar step's operations in the scalar order (separate
// multiply and add, no fused multiply-add), hence the results are
// bit-identical to filterStep on each channel. The summation chain is
// latency-bound, so the second channel comes nearly for free.
template <std::size_t Order>
inline StereoSample stereoFilterStep(
    StereoFilterState<Order>& state,
    const std::array<double, 2 * Order + 1>& coefs, float left,
    float right) noexcept {
  auto& l = state.left;
  auto& r = state.right;
#if defined(HOWL_STEREO_FILTER_SSE2)
  constexpr std::size_t kLength = 2 * Order + 1;
  l[0] = static_cast<double>(left);
  r[0] = static_cast<double>(right);
  __m128d acc = _mm_setzero_pd();
  for (std::size_t j = 0; j < kLength; ++j) {
    const __m128d s = _mm_loadh_pd(_mm_load_sd(&l[j]), &r[j]);
    acc = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(coefs[j]), s), acc);
  }
  std::copy_backward(l.begin(), l.end() - 1, l.end());
  std::copy_backward(r.begin(), r.end() - 1, r.end());
  _mm_storel_pd(&l[Order + 1], acc);
  _mm_storeh_pd(&r[Order + 1], acc);
  const __m128 y = _mm_cvtpd_ps(acc);  // round to nearest, both lanes
  return {_mm_cvtss_f32(y), _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1))};
#else
  constexpr auto n = static_cast<std::int64_t>(Order);
  return {filterStep(left, l, coefs, n), filterStep(right, r, coefs, n)};
#endif
}

}  // namespace howl
