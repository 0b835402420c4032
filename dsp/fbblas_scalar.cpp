#include "dsp/fbblas_kernels.h"

namespace howl::fbblas {

// Reference variant: one accumulator, taps in index order.
float dotScalar(const float* taps, const float* window, std::int64_t n) noexcept {
  float sum = 0.0f;
  for (std::int64_t k = 0; k < n; ++k) {
    sum += taps[k] * window[k];
  }
  return sum;
}

void axpyScalar(float* taps, float step, const float* window, std::int64_t n) noexcept {
  for (std::int64_t k = 0; k < n; ++k) {
    taps[k] = taps[k] + step * window[k];
  }
}

// The same two roundings per tap as axpyScalar, and the same single
// accumulator in tap order as dotScalar.
float updateDotScalar(float* taps, float step, const float* window, std::int64_t n) noexcept {
  float sum = 0.0f;
  for (std::int64_t k = 0; k < n; ++k) {
    taps[k] = taps[k] + step * window[k];
    sum += taps[k] * window[k - 1];
  }
  return sum;
}

}  // namespace howl::fbblas
