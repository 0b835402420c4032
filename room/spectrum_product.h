#pragma once

#include <cstddef>

#include "dsp/nonblocking.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define HOWL_SPECTRUM_PRODUCT_SSE2 1
#include <emmintrin.h>
#endif

namespace howl {

// Spectra split into real and imaginary parts, `bins` each.
struct SplitSpectrum {
  float* re;
  float* im;
};
struct ConstSplitSpectrum {
  const float* re;
  const float* im;
};

// sum += x * h, bin by bin: the complex multiply-add of frequency-domain
// convolution, in this order for every bin:
//   sum.re[b] += x.re[b] * h.re[b] - x.im[b] * h.im[b]
//   sum.im[b] += x.re[b] * h.im[b] + x.im[b] * h.re[b]
inline void accumulateProductScalar(SplitSpectrum sum, ConstSplitSpectrum x, ConstSplitSpectrum h,
                                    std::size_t bins) noexcept HOWL_NONBLOCKING {
  for (std::size_t b = 0; b < bins; ++b) {
    sum.re[b] += x.re[b] * h.re[b] - x.im[b] * h.im[b];
    sum.im[b] += x.re[b] * h.im[b] + x.im[b] * h.re[b];
  }
}

// The same, four bins a step where SSE2 is there. Each lane does the
// scalar version's operations in its order, so both give the same bits.
// Written out rather than left to the compiler: it vectorises the loop only
// at -O3 and never under the sanitizers, which then check every float
// access of what is most of a room simulation's time.
inline void accumulateProduct(SplitSpectrum sum, ConstSplitSpectrum x, ConstSplitSpectrum h,
                              std::size_t bins) noexcept HOWL_NONBLOCKING {
  std::size_t b = 0;
#if defined(HOWL_SPECTRUM_PRODUCT_SSE2)
  for (; b + 4 <= bins; b += 4) {
    const __m128 xr = _mm_loadu_ps(x.re + b);
    const __m128 xi = _mm_loadu_ps(x.im + b);
    const __m128 hr = _mm_loadu_ps(h.re + b);
    const __m128 hi = _mm_loadu_ps(h.im + b);
    const __m128 re = _mm_sub_ps(_mm_mul_ps(xr, hr), _mm_mul_ps(xi, hi));
    const __m128 im = _mm_add_ps(_mm_mul_ps(xr, hi), _mm_mul_ps(xi, hr));
    _mm_storeu_ps(sum.re + b, _mm_add_ps(_mm_loadu_ps(sum.re + b), re));
    _mm_storeu_ps(sum.im + b, _mm_add_ps(_mm_loadu_ps(sum.im + b), im));
  }
#endif
  accumulateProductScalar({sum.re + b, sum.im + b}, {x.re + b, x.im + b}, {h.re + b, h.im + b},
                          bins - b);
}

}  // namespace howl
