/*
 * Computes linear-prediction models. levinsonDurbin() turns an autocorrelation into a
 * prediction-error filter, and LinearPredictor runs it on the newest window of a frame. prepare()
 * clamps the order and window and builds the Hann table. estimate() windows the samples, checks
 * their energy, autocorrelates and solves into filter_, and whiten() applies filter_ to
 * newest-first samples. Short frames, silence or non-finite energy fall back to the identity
 * filter.
 */
#include "dsp/levinson_durbin.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace howl {

double levinsonDurbin(std::span<const double> r, std::span<double> a) noexcept {
  if (a.empty()) return 0.0;
  std::fill(a.begin(), a.end(), 0.0);
  a[0] = 1.0;
  const std::size_t p = a.size() - 1;
  // Too short an r, or a lag 0 that is not positive and finite, leaves a as the identity set just
  // above.
  if (r.size() < a.size() || !(r[0] > 0.0) || !std::isfinite(r[0])) return 0.0;
  double error = r[0];
  for (std::size_t m = 1; m <= p; ++m) {
    double acc = r[m];
    for (std::size_t k = 1; k < m; ++k) acc += a[k] * r[m - k];
    // Worked case: r = {1, 0.5} with p = 1 gives reflection -0.5, a = {1, -0.5} and error 0.75.
    const double reflection = -acc / error;
    if (!(std::fabs(reflection) < 1.0)) break;  // also for NaN
    // a_k += reflection * a_{m-k}, in place from both ends.
    for (std::size_t k = 1; k <= m / 2; ++k) {
      // Both ends are read before either is written. For even m the middle entry is written twice
      // with the same value.
      const double low = a[k];
      const double high = a[m - k];
      a[k] = low + reflection * high;
      a[m - k] = high + reflection * low;
    }
    a[m] = reflection;
    // With |reflection| < 1 each accepted step shrinks the error by the factor 1 - reflection
    // squared, so it stays positive.
    error *= 1.0 - reflection * reflection;
  }
  return error;
}

void LinearPredictor::prepare(const LinearPredictionConfig& config) noexcept {
  order_ = std::clamp<std::size_t>(config.order, 1, kMaxPredictorOrder);
  // The window must be longer than the order so that every lag up to the order has terms.
  window_ = std::clamp<std::size_t>(config.window, order_ + 1, kMaxPredictorWindow);
  correction_ = config.whiteNoiseCorrection;
  silenceFloor_ = config.silenceFloor;
  // A symmetric Hann window whose ends stop short of zero, so every sample
  // counts.
  const double span = static_cast<double>(window_ + 1);
  // Example with window 3: span 4 gives the weights 0.5, 1 and 0.5.
  for (std::size_t n = 0; n < window_; ++n) {
    hann_[n] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n + 1) / span));
  }
  reset();
}

void LinearPredictor::reset() noexcept {
  filter_.fill(0.0f);
  filter_[0] = 1.0f;
}

bool LinearPredictor::estimate(std::span<const float> frame) noexcept {
  if (frame.size() < window_) {
    reset();
    return false;
  }
  // Only the last window samples of the frame are analysed.
  const float* x = frame.data() + (frame.size() - window_);
  double energy = 0.0;
  for (std::size_t n = 0; n < window_; ++n) {
    const double v = static_cast<double>(hann_[n]) * static_cast<double>(x[n]);
    windowed_[n] = v;
    energy += v * v;
  }
  // NaN and infinities fail the comparison too.
  if (!(energy >= silenceFloor_ * static_cast<double>(window_)) || !std::isfinite(energy)) {
    reset();
    return false;
  }
  for (std::size_t lag = 0; lag <= order_; ++lag) {
    double sum = 0.0;
    for (std::size_t n = lag; n < window_; ++n) sum += windowed_[n] * windowed_[n - lag];
    lags_[lag] = sum;
  }
  lags_[0] *= 1.0 + correction_;
  levinsonDurbin(std::span<const double>(lags_.data(), order_ + 1),
                 std::span<double>(coefficients_.data(), order_ + 1));
  for (std::size_t k = 0; k <= order_; ++k) filter_[k] = static_cast<float>(coefficients_[k]);
  return true;
}

float LinearPredictor::whiten(const float* newestFirst) const noexcept {
  float sum = 0.0f;
  for (std::size_t k = 0; k <= order_; ++k) sum += filter_[k] * newestFirst[k];
  return sum;
}

}  // namespace howl
