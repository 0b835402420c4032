/*
 * Runs one step of the direct-form recursive filter in double; filterStep only widens its float
 * input and rounds the double result.
 */
#include "dsp/filter_kernel.h"

#include <cstddef>

namespace howl {

double filterStepWide(double x, std::span<double> state,
                      std::span<const double> coefs,
                      std::int64_t order) noexcept {
  const auto n = static_cast<std::size_t>(order);
  const std::size_t length = 2 * n + 1;
  state[0] = x;
  double acc = 0.0;
  for (std::size_t j = 0; j < length; ++j) {
    acc = coefs[j] * state[j] + acc;
  }
  // The shift runs from the top down so each entry is copied before it is overwritten; y[n-N] at
  // index 2N drops out. With N = 1, (x, x1, y1) becomes (x, x, x1).
  for (std::size_t i = length - 1; i >= 1; --i) {
    state[i] = state[i - 1];
  }
  state[n + 1] = acc;  // y[n] replaces x[n-N], which has left the window
  return acc;
}

float filterStep(float x, std::span<double> state,
                 std::span<const double> coefs, std::int64_t order) noexcept {
  return static_cast<float>(
      filterStepWide(static_cast<double>(x), state, coefs, order));
}

}  // namespace howl
