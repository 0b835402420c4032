#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "dsp/nonblocking.h"

namespace howl {

// Longest lag a PitchPredictor searches, in samples (20 ms at 8 kHz).
inline constexpr std::size_t kMaxPitchLag = 160;

struct PitchPredictionConfig {
  // Lags searched, in samples (1 <= shortestLag <= longestLag <= kMaxPitchLag;
  // 20..160 is 2.5..20 ms at 8 kHz, pitches of 50 to 400 Hz and the
  // multiples of higher ones).
  std::size_t shortestLag = 20;
  std::size_t longestLag = 160;
  // Samples of the residual the lag is fitted over (at least 1).
  std::size_t span = 240;
  // The gain is clipped to [0, largestGain] (largestGain < 1), so the
  // long-term filter 1 - g z^-lag stays minimum phase and never removes a
  // periodic component whole.
  double largestGain = 0.95;
  // Smallest normalised correlation c^2 / (E0 E_lag) at which a lag is
  // used at all; below it the residual is taken as not periodic.
  double threshold = 0.1;
};

// The one-tap long-term (pitch) predictor of a residual: the lag L and
// gain g minimising the mean square of x(n) - g x(n - L) over the newest
// `span` samples. Its storage is fixed, so nothing is allocated;
// estimate() runs on the audio thread.
class PitchPredictor {
 public:
  void prepare(const PitchPredictionConfig& config) noexcept;
  // From `newestFirst`, which holds x(n), x(n-1), ... and at least
  // span + longestLag samples. Non-finite or silent input gives no
  // prediction (gain 0).
  void estimate(std::span<const float> newestFirst) noexcept HOWL_NONBLOCKING;
  void reset() noexcept HOWL_NONBLOCKING { gain_ = 0.0f; lag_ = 0; }

  // Samples of history estimate() needs.
  std::size_t history() const noexcept { return span_ + longestLag_; }
  std::size_t longestLag() const noexcept { return longestLag_; }
  std::size_t lag() const noexcept { return lag_; }
  float gain() const noexcept { return gain_; }

 private:
  std::size_t shortestLag_ = 20;
  std::size_t longestLag_ = 160;
  std::size_t span_ = 240;
  double largestGain_ = 0.95;
  double threshold_ = 0.1;
  std::size_t lag_ = 0;
  float gain_ = 0.0f;
  std::array<float, kMaxPitchLag> correlations_{};  // by lag - shortestLag
};

}  // namespace howl
