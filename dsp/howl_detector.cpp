/*
 * Judges live blocks interval by interval. prepare() turns the config into an interval length in
 * frames, two power thresholds and a ring of per-interval input mean squares, then clears all
 * counts. process() adds each frame's squares and limited count, calling finishInterval() whenever
 * an interval fills, so blocks of any size work. finishInterval() compares the output against the
 * louder of the interval's input and the ring's mean, and keeps the run of howling intervals that
 * howlingSeconds() turns into time.
 */
#include "dsp/howl_detector.h"

#include <algorithm>
#include <cmath>

namespace howl {

HowlDetector::HowlDetector(const HowlDetectorConfig& config) : config_(config) {}

void HowlDetector::prepare() {
  // Rounded to whole frames, at least one: 0.1 s at 48000 Hz gives 4800. Never zero after
  // prepare(), so finishInterval never divides by zero.
  intervalFrames_ = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::lround(config_.intervalSeconds * config_.sampleRateHz)));
  marginRatio_ = std::pow(10.0, config_.criterion.marginDb / 10.0);
  quietSquare_ = std::pow(10.0, config_.quietDbfs / 10.0);
  const auto windowIntervals = static_cast<std::size_t>(
      std::lround(config_.criterion.windowSeconds / config_.intervalSeconds));
  inputHistory_.assign(std::max<std::size_t>(1, windowIntervals), 0.0);
  reset();
}

void HowlDetector::reset() noexcept {
  std::fill(inputHistory_.begin(), inputHistory_.end(), 0.0);
  historyAt_ = 0;
  historyFilled_ = 0;
  inputSquares_ = 0.0;
  outputSquares_ = 0.0;
  limited_ = 0;
  frames_ = 0;
  intervals_ = 0;
  howlingIntervals_ = 0;
}

void HowlDetector::process(const float* input, const float* output, std::size_t count) noexcept {
  if (intervalFrames_ == 0) return;  // not prepared
  for (std::size_t i = 0; i < count; ++i) {
    const float in = input[i];
    const float out = output[i];
    if (std::isfinite(in)) inputSquares_ += static_cast<double>(in) * in;
    if (std::isfinite(out)) {
      outputSquares_ += static_cast<double>(out) * out;
      limited_ += limiterCompresses(out) ? 1 : 0;
    } else {
      ++limited_;
    }
    if (++frames_ == intervalFrames_) finishInterval();
  }
}

void HowlDetector::finishInterval() noexcept {
  const auto n = static_cast<double>(frames_);
  const double inputMean = inputSquares_ / n;
  const double outputMean = outputSquares_ / n;
  const double limitedShare = static_cast<double>(limited_) / n;

  inputHistory_[historyAt_] = inputMean;
  historyAt_ = (historyAt_ + 1) % inputHistory_.size();
  historyFilled_ = std::min(historyFilled_ + 1, inputHistory_.size());
  double historySum = 0.0;  // summed afresh, so no rounding drifts
  for (std::size_t k = 0; k < historyFilled_; ++k) historySum += inputHistory_[k];
  const double reference =
      std::max(inputMean, historySum / static_cast<double>(historyFilled_));

  // With the defaults, the 10 dB margin is a power ratio of 10 and -70 dBFS is a mean square of
  // 1e-7.
  const bool loud = outputMean > quietSquare_ && outputMean > marginRatio_ * reference;
  const bool howls = limitedShare > config_.criterion.limitedShare || loud;
  // Any interval that does not howl resets the run, so howlingSeconds counts only the unbroken
  // streak.
  howlingIntervals_ = howls ? howlingIntervals_ + 1 : 0;
  ++intervals_;

  inputSquares_ = 0.0;
  outputSquares_ = 0.0;
  limited_ = 0;
  frames_ = 0;
}

double HowlDetector::howlingSeconds() const noexcept {
  return static_cast<double>(howlingIntervals_) * static_cast<double>(intervalFrames_) /
         config_.sampleRateHz;
}

}  // namespace howl
