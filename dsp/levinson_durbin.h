#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "dsp/nonblocking.h"

namespace howl {

// Largest model order and analysis window a LinearPredictor holds; its
// storage is fixed at these sizes, so nothing is allocated at all.
inline constexpr std::size_t kMaxPredictorOrder = 32;
inline constexpr std::size_t kMaxPredictorWindow = 1024;  // samples

struct LinearPredictionConfig {
  // Number of prediction coefficients p (1..kMaxPredictorOrder).
  std::size_t order = 16;
  // Samples analysed per estimate (order + 1..kMaxPredictorWindow), under a
  // Hann window.
  std::size_t window = 240;
  // White-noise correction: lag 0 of the autocorrelation is multiplied by
  // 1 + this (dimensionless; 1e-3 puts a floor 30 dB below the signal's
  // power under the modelled spectrum), which keeps the recursion well
  // conditioned for tonal and band-limited signals.
  double whiteNoiseCorrection = 1e-3;
  // Mean square of the windowed frame (full scale squared) below which the
  // frame is taken as silence and the model is the identity.
  double silenceFloor = 1e-12;
};

// Levinson-Durbin recursion: from the autocorrelation r[0..p] the
// prediction-error filter a[0..p] (a[0] = 1) of order p = a.size() - 1
// (r.size() must be at least a.size()), minimising the mean square of
// sum_k a[k] x[n-k]. Returns that prediction-error power. Where lag 0 is not
// positive and finite, a is the identity and the result 0. Where the
// recursion would leave the stable region (a reflection coefficient of
// magnitude 1 or more, possible only through rounding), it stops at the
// order reached and the higher coefficients are zero.
double levinsonDurbin(std::span<const double> r, std::span<double> a) noexcept HOWL_NONBLOCKING;

// The source model of a frame: Hann window, autocorrelation with white-noise
// correction, Levinson-Durbin. prepare() builds the window on any thread;
// estimate() and the filters then run on the audio thread.
class LinearPredictor {
 public:
  // The configuration must hold the limits documented above (the engine
  // checks it); an order or window beyond them is clamped.
  void prepare(const LinearPredictionConfig& config) noexcept;

  // A new model from the newest `window` samples of a frame; `frame` holds
  // at least that many (any order: the Hann window is symmetric). Silence
  // or a non-finite sample gives the identity. Returns whether the model is
  // other than the identity.
  bool estimate(std::span<const float> frame) noexcept HOWL_NONBLOCKING;

  // Back to the identity filter (no prewhitening).
  void reset() noexcept HOWL_NONBLOCKING;

  // The prediction-error filter a[0..order], a[0] = 1.
  std::span<const float> filter() const noexcept HOWL_NONBLOCKING {
    return std::span<const float>(filter_.data(), order_ + 1);
  }
  // sum_k a[k] x[k] over `newestFirst`, which holds x(n), x(n-1), ... and
  // at least order + 1 samples: the prewhitened sample at n.
  float whiten(const float* newestFirst) const noexcept HOWL_NONBLOCKING;

  std::size_t order() const noexcept { return order_; }
  std::size_t window() const noexcept { return window_; }

 private:
  std::size_t order_ = 0;
  std::size_t window_ = 0;
  double correction_ = 0.0;
  double silenceFloor_ = 0.0;
  std::array<float, kMaxPredictorWindow> hann_{};
  std::array<double, kMaxPredictorWindow> windowed_{};
  std::array<double, kMaxPredictorOrder + 1> lags_{};
  std::array<double, kMaxPredictorOrder + 1> coefficients_{};
  std::array<float, kMaxPredictorOrder + 1> filter_{};
};

}  // namespace howl
