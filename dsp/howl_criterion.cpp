#include "dsp/howl_criterion.h"

#include <algorithm>
#include <cmath>

#include "dsp/soft_limit.h"

namespace howl {
namespace {

// The limiter y = b atan(v / b) has gain atan(q) / q at q = v / b; the
// output level above which that gain is below -1 dB, found by bisection.
float compressionThreshold() noexcept {
  const double target = std::pow(10.0, -1.0 / 20.0);
  double low = 0.0, high = 10.0;  // atan(q)/q falls monotonically in q
  for (int i = 0; i < 60; ++i) {
    const double q = 0.5 * (low + high);
    (std::atan(q) / q > target ? low : high) = q;
  }
  return static_cast<float>(kOutputLimit * std::atan(low));
}

// Set before main, so the audio thread never runs a guarded first use.
const float kCompressionThreshold = compressionThreshold();

}  // namespace

bool limiterCompresses(float speaker) noexcept {
  return std::abs(speaker) > kCompressionThreshold;
}

void LevelWindow::closeInterval() noexcept {
  if (intervalSamples_ == 0) return;
  const auto n = static_cast<double>(intervalSamples_);
  peakIntervalSpeaker = std::max(peakIntervalSpeaker, intervalSquares_ / n);
  peakIntervalLimited = std::max(peakIntervalLimited, static_cast<double>(intervalLimited_) / n);
  intervalSquares_ = 0.0;
  intervalSamples_ = 0;
  intervalLimited_ = 0;
}

bool isHowling(LevelWindow& window, const HowlCriterion& criterion,
               double sourceMeanSquare) noexcept {
  window.closeInterval();
  if (window.samples == 0) return false;
  if (window.peakIntervalLimited > criterion.limitedShare) return true;
  const double ratio = std::pow(10.0, criterion.marginDb / 10.0);
  const double reference =
      std::max(window.sourceSquares / static_cast<double>(window.samples), sourceMeanSquare);
  return window.peakIntervalSpeaker > ratio * reference;
}

double meanSquare(const float* samples, std::size_t count) noexcept {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace howl
