#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dsp/stereo_frame.h"

#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define HOWL_STEREO_FILTER_SSE2 1
#include <emmintrin.h>
#endif

namespace howl {

// State of one recursive filter of order N serving both channels of a stereo
// signal. Entry j holds the two channels' state-vector entries j side by
// side (left, right), so that one 16-byte move shifts both channels and the
// store of a new output and its later reload match in size and address.
// Channel c's state vector, as filterStep lays it out, is entry[j][c].
template <std::size_t Order>
struct StereoFilterState {
  static constexpr std::size_t kLength = 2 * Order + 1;
  struct alignas(16) Pair {
    double left = 0.0;
    double right = 0.0;
  };
  std::array<Pair, kLength> entry{};
};

namespace detail {

#if defined(HOWL_STEREO_FILTER_SSE2)
template <std::size_t Order, std::size_t... J>
inline __m128d stereoSum(const typename StereoFilterState<Order>::Pair* s,
                         const double* coefs,
                         std::index_sequence<J...>) noexcept {
  __m128d acc = _mm_setzero_pd();
  // acc = coefs[j]*state[j] + acc for j ascending, in both lanes.
  ((acc = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(coefs[J]),
                                _mm_load_pd(&s[J].left)),
                     acc)),
   ...);
  return acc;
}

template <std::size_t Order, std::size_t... I>
inline void stereoShift(typename StereoFilterState<Order>::Pair* s,
                        std::index_sequence<I...>) noexcept {
  constexpr std::size_t kLast = 2 * Order;
  // state[i] = state[i-1] for i = 2N .. 1, descending.
  (_mm_store_pd(&s[kLast - I].left, _mm_load_pd(&s[kLast - I - 1].left)),
   ...);
}
#endif

}  // namespace detail

// One filterStep on each channel. The channels are independent recursions,
// so they run in the two lanes of one double vector: each lane performs the
// scalar step's operations in the scalar order (separate multiply and add,
// never fused), hence the results are bit-identical to filterStep. The sum is
// a chain of dependent additions, so the second channel costs almost nothing.
template <std::size_t Order>
inline StereoFrame stereoFilterStep(
    StereoFilterState<Order>& state,
    const std::array<double, 2 * Order + 1>& coefs, float left,
    float right) noexcept {
  constexpr std::size_t kLength = 2 * Order + 1;
  auto* s = state.entry.data();
#if defined(HOWL_STEREO_FILTER_SSE2)
  _mm_store_pd(&s[0].left, _mm_cvtps_pd(_mm_setr_ps(left, right, 0.0f, 0.0f)));
  const __m128d acc = detail::stereoSum<Order>(
      s, coefs.data(), std::make_index_sequence<kLength>{});
  detail::stereoShift<Order>(s, std::make_index_sequence<kLength - 1>{});
  _mm_store_pd(&s[Order + 1].left, acc);
  const __m128 y = _mm_cvtpd_ps(acc);  // round to nearest, both lanes
  return {_mm_cvtss_f32(y), _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1))};
#else
  s[0] = {static_cast<double>(left), static_cast<double>(right)};
  double accL = 0.0;
  double accR = 0.0;
  for (std::size_t j = 0; j < kLength; ++j) {
    accL = coefs[j] * s[j].left + accL;
    accR = coefs[j] * s[j].right + accR;
  }
  for (std::size_t i = kLength - 1; i >= 1; --i) s[i] = s[i - 1];
  s[Order + 1] = {accL, accR};
  return {static_cast<float>(accL), static_cast<float>(accR)};
#endif
}

}  // namespace howl
