/*
 * Fits the one-tap pitch predictor. prepare() clamps the settings into their ranges and clears any
 * result. estimate() correlates the newest span with every lagged span in one pass, then scores
 * each lag by c^2 / (E0 E_lag), sliding the lagged energy along one sample per lag. It keeps the
 * best lag that beats the threshold and takes its least-squares gain.
 */
#include "dsp/pitch_predictor.h"

#include <algorithm>
#include <cmath>

namespace howl {

void PitchPredictor::prepare(const PitchPredictionConfig& config) noexcept {
  longestLag_ = std::clamp<std::size_t>(config.longestLag, 1, kMaxPitchLag);
  // Clamped after longestLag so it never exceeds it: shortestLag 50 with longestLag 30 searches
  // lag 30 alone.
  shortestLag_ = std::clamp<std::size_t>(config.shortestLag, 1, longestLag_);
  span_ = std::max<std::size_t>(config.span, 1);
  largestGain_ = std::clamp(config.largestGain, 0.0, 1.0);
  threshold_ = config.threshold;
  reset();
}

void PitchPredictor::estimate(std::span<const float> newestFirst) noexcept {
  reset();
  // Too little history leaves no prediction (lag 0, gain 0).
  if (newestFirst.size() < history()) return;
  const float* x = newestFirst.data();
  double energy = 0.0;
  for (std::size_t i = 0; i < span_; ++i) energy += static_cast<double>(x[i]) * x[i];
  // The negated test also returns on a NaN energy, for which every comparison is false.
  if (!(energy > 0.0) || !std::isfinite(energy)) return;
  // The energy of the lagged span, slid one sample a lag.
  double lagged = 0.0;
  for (std::size_t i = shortestLag_; i < shortestLag_ + span_; ++i) {
    lagged += static_cast<double>(x[i]) * x[i];
  }
  // The correlations of all lags at once, lag innermost: each sum still
  // runs over i in order, and the inner loop vectorises.
  const std::size_t lags = longestLag_ - shortestLag_ + 1;
  std::fill_n(correlations_.begin(), lags, 0.0f);
  for (std::size_t i = 0; i < span_; ++i) {
    const float xi = x[i];
    const float* lagged_x = x + i + shortestLag_;
    for (std::size_t j = 0; j < lags; ++j) correlations_[j] += xi * lagged_x[j];
  }
  // A lag must beat the threshold strictly; if none does, lag_ stays 0.
  double bestScore = threshold_;
  double bestCorrelation = 0.0, bestEnergy = 0.0;
  for (std::size_t lag = shortestLag_; lag <= longestLag_; ++lag) {
    const double correlation = correlations_[lag - shortestLag_];
    if (correlation > 0.0 && lagged > 0.0) {
      const double score = correlation * correlation / (energy * lagged);
      if (score > bestScore) {
        bestScore = score;
        bestCorrelation = correlation;
        bestEnergy = lagged;
        lag_ = lag;
      }
    }
    // Stop before sliding, since x[longestLag + span] lies one past the history estimate()
    // requires.
    if (lag == longestLag_) break;
    const double entering = x[lag + span_];
    const double leaving = x[lag];
    // Moves the window from [lag, lag+span) to [lag+1, lag+1+span); max keeps rounding from
    // driving the energy below zero.
    lagged = std::max(0.0, lagged + entering * entering - leaving * leaving);
  }
  if (lag_ == 0) return;
  // g = c / E_lag is the least-squares gain at that lag: c 0.5 and E_lag 0.625 give 0.8, which is
  // then clipped to [0, largestGain].
  gain_ = static_cast<float>(std::clamp(bestCorrelation / bestEnergy, 0.0, largestGain_));
}

}  // namespace howl
