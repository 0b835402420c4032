/*
 * Finds the peak of the taps' frequency response, which gives the loop gain, margin and ringing
 * frequency. It runs the 2048-point transform once per refinement offset, on the taps rotated by a
 * fraction of a bin. The constructor builds one full turn of cosine and sine at the fine spacing.
 * start copies the taps and resets the peak; each step transforms one offset and updates the
 * running peak. The last step converts that peak into the result. start must come first: until
 * then offset_ equals refinement, so step reports done with a default result.
 */
#include "display/feedback_margin_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace howl {

FeedbackMarginMeter::FeedbackMarginMeter(const FeedbackMarginConfig& config)
    : config_(config),
      taps_(kTaps),
      re_(kTaps),
      im_(kTaps) {
  // A refinement of zero would give an empty turn table and a modulo by zero, so it is raised to
  // 1.
  config_.refinement = std::max<std::size_t>(1, config_.refinement);
  const std::size_t turn = kTaps * config_.refinement;
  turnCos_.resize(turn);
  turnSin_.resize(turn);
  for (std::size_t n = 0; n < turn; ++n) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(turn);
    turnCos_[n] = static_cast<float>(std::cos(angle));
    turnSin_[n] = static_cast<float>(std::sin(angle));
  }
  offset_ = config_.refinement;  // nothing under way
}

void FeedbackMarginMeter::start(std::span<const float, kTaps> taps) noexcept {
  std::copy(taps.begin(), taps.end(), taps_.begin());
  finite_ = std::all_of(taps_.begin(), taps_.end(), [](float t) { return std::isfinite(t); });
  offset_ = 0;
  peakSquare_ = 0.0;
  peakBin_ = 0.0;
}

bool FeedbackMarginMeter::step() noexcept {
  const std::size_t steps = config_.refinement;
  if (offset_ >= steps) return true;
  if (finite_) {
    // W(k + q/R) is the plain transform of w[n] e^(-j 2 pi n q / (2048 R)).
    const std::size_t turn = turnCos_.size();
    for (std::size_t n = 0; n < kTaps; ++n) {
      // The angle index 2 pi n offset / turn, reduced mod turn; with refinement 4, offset 3 and n
      // = 3000, 9000 mod 8192 = 808.
      const std::size_t at = (n * offset_) % turn;
      re_[n] = taps_[n] * turnCos_[at];
      im_[n] = -taps_[n] * turnSin_[at];
    }
    fft_.transform(re_, im_, -1);
    // Bins up to half the rate; the last offsets would pass it.
    for (std::size_t k = 0; k <= kTaps / 2; ++k) {
      const double bin = static_cast<double>(k) +
                         static_cast<double>(offset_) / static_cast<double>(steps);
      // Bin k at offset q is frequency k + q/R bins; with R = 4, k = 1024 and q = 1 gives 1024.25,
      // past half the rate, so the scan stops.
      if (bin > static_cast<double>(kTaps / 2)) break;
      const double square = static_cast<double>(re_[k]) * re_[k] +
                            static_cast<double>(im_[k]) * im_[k];
      if (square > peakSquare_) {
        peakSquare_ = square;
        peakBin_ = bin;
      }
    }
  }
  // The peak is converted only after the last offset; earlier calls return false and leave the
  // result untouched.
  if (++offset_ < steps) return false;
  result_ = FeedbackMargin{};
  if (finite_ && peakSquare_ > 0.0 && std::isfinite(peakSquare_)) {
    result_.valid = true;
    // peakSquare_ is |W|^2, so 10 log10 equals 20 log10 |W|; a peak magnitude of 0.5 gives about
    // -6.02 dB gain and a 6.02 dB margin.
    result_.loopGainDb = 10.0 * std::log10(peakSquare_);
    result_.marginDb = -result_.loopGainDb;
    // Fractional bins times the bin width fs / 2048; bin 256.25 at 8000 Hz is about 1000.98 Hz.
    result_.ringFrequencyHz = peakBin_ * config_.sampleRateHz / static_cast<double>(kTaps);
  }
  return true;
}

FeedbackMargin FeedbackMarginMeter::measure(std::span<const float, kTaps> taps) noexcept {
  start(taps);
  while (!step()) {
  }
  return result_;
}

}  // namespace howl
