#include "dsp/pem_canceller.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/canceller.h"
#include "dsp/canceller_slot.h"
#include "dsp/fbblas.h"

namespace howl {
namespace {

LinearPredictionConfig predictionConfig(const PemConfig& pem) noexcept {
  return {.order = pem.modelOrder,
          .window = pem.modelWindow,
          .whiteNoiseCorrection = pem.whiteNoiseCorrection,
          .silenceFloor = pem.silenceFloor};
}

// The pitch is fitted over the same span of the residual as the short-term
// model (its window as clamped) over the error.
PitchPredictionConfig pitchConfig(const PemConfig& pem, std::size_t window) noexcept {
  return {.shortestLag = pem.pitchShortestLag,
          .longestLag = pem.pitchLongestLag,
          .span = window,
          .largestGain = pem.pitchLargestGain,
          .threshold = pem.pitchThreshold};
}

}  // namespace

static_assert(Canceller<PemCanceller>);

PemCanceller::PemCanceller(const CancellerConfig& config) noexcept
    : rawDescriptor_(describeFloats(rawLine_)),
      whiteDescriptor_(describeFloats(whiteLine_)),
      tapsDescriptor_(describeFloats(taps_)),
      kernels_(&cancellerKernels(config)),
      stepSize_(config.pem.stepSize),
      regularisation_(config.pem.regularisation),
      usePitch_(config.pem.pitchPredictor) {
  predictor_.prepare(predictionConfig(config.pem));
  window_ = predictor_.window();
  pitch_.prepare(pitchConfig(config.pem, window_));
  interval_ = std::clamp<std::size_t>(config.pem.modelInterval, 1, window_);
  errorSpan_ = std::max(window_, pitch_.history() + predictor_.order());
  microphoneSpan_ = predictor_.order() + 1 + pitch_.longestLag();
  if (config.startTaps.has_value()) startTaps_ = *config.startTaps;
  std::copy(startTaps_.begin(), startTaps_.end(), taps_.begin());
}

float PemCanceller::error(float r, float d) noexcept {
  const float y = FBBLAS_FIR(*kernels_, r, &rawDescriptor_, &tapsDescriptor_, kCancellerTaps, &rawPos_);
  microphonePos_ = microphonePos_ == 0 ? microphoneSpan_ - 1 : microphonePos_ - 1;
  microphone_[microphonePos_] = d;
  microphone_[microphonePos_ + microphoneSpan_] = d;
  pendingError_ = d - y;
  return pendingError_;
}

void PemCanceller::advance(float e, float nextR) noexcept {
  // The prewhitened error, with the model that whitened the newest
  // reference sample in the line.
  const float whiteError = whiten(microphone_.data() + microphonePos_) - whiteEstimate_;

  // The model follows the error whether or not the taps adapt; a new one
  // whitens from the next sample on.
  errorPos_ = errorPos_ == 0 ? errorSpan_ - 1 : errorPos_ - 1;
  errors_[errorPos_] = pendingError_;
  errors_[errorPos_ + errorSpan_] = pendingError_;
  if (++sinceModel_ >= interval_) {
    sinceModel_ = 0;
    estimateModel();
    // The line's running energy loses a little to rounding with each
    // sample; summed afresh with each model it never drifts.
    recomputeWhiteEnergy();
  }
  // The next prewhitened reference sample: nextR followed by the line.
  const float* raw = rawLine_.data() + rawPos_;
  float nextWhite = whitenNewest(nextR, raw);
  if (pitch_.gain() != 0.0f) nextWhite -= pitch_.gain() * predictor_.whiten(raw + pitch_.lag() - 1);

  // Locked (e = 0), the step is zero and the taps stay.
  double step = 0.0;
  if (e != 0.0f) {
    constexpr double kLargestStep = std::numeric_limits<float>::max();
    step = std::clamp(stepSize_ * whiteError / (whiteEnergy_ + regularisation_), -kLargestStep,
                      kLargestStep);
  }
  // The sample nextWhite replaces: the oldest of the window, mirrored one
  // entry below the current position.
  const std::size_t leavingPos =
      static_cast<std::size_t>(whitePos_ == 0 ? kCancellerTaps - 1 : whitePos_ - 1);
  const double leaving = whiteLine_[leavingPos];
  whiteEstimate_ = fbblasUpdateAndFilter(*kernels_, &tapsDescriptor_, static_cast<float>(step),
                                         &whiteDescriptor_, kCancellerTaps, &whitePos_, nextWhite);
  whiteEnergy_ = std::max(0.0, whiteEnergy_ + static_cast<double>(nextWhite) * nextWhite -
                                   leaving * leaving);
}

// The source model's inverse: A(z), then the pitch predictor's 1 - g z^-L
// on A's output, over a line of newest-first samples.
float PemCanceller::whiten(const float* newestFirst) const noexcept {
  float white = predictor_.whiten(newestFirst);
  if (pitch_.gain() != 0.0f) white -= pitch_.gain() * predictor_.whiten(newestFirst + pitch_.lag());
  return white;
}

// A new short-term model from the newest window of errors and, where it is
// not the identity, the pitch of what it leaves.
void PemCanceller::estimateModel() noexcept {
  const float* newest = errors_.data() + errorPos_;
  const bool modelled = predictor_.estimate(std::span<const float>(newest, window_));
  pitch_.reset();
  if (!usePitch_ || !modelled) return;
  const std::size_t count = pitch_.history();
  // As whiten() sums for each sample, one coefficient at a time over all
  // samples, which vectorises.
  const std::span<const float> a = predictor_.filter();
  for (std::size_t i = 0; i < count; ++i) residual_[i] = a[0] * newest[i];
  for (std::size_t k = 1; k < a.size(); ++k) {
    const float ak = a[k];
    const float* from = newest + k;
    for (std::size_t i = 0; i < count; ++i) residual_[i] += ak * from[i];
  }
  pitch_.estimate(std::span<const float>(residual_.data(), count));
}

// A(z) at the sample after the line: nextR, then the line newest first.
float PemCanceller::whitenNewest(float nextR, const float* raw) const noexcept {
  const std::span<const float> a = predictor_.filter();
  float white = a[0] * nextR;
  for (std::size_t k = 1; k < a.size(); ++k) white += a[k] * raw[k - 1];
  return white;
}

void PemCanceller::recomputeWhiteEnergy() noexcept {
  double sum = 0.0;
  for (std::size_t k = 0; k < kTaps; ++k) sum += static_cast<double>(whiteLine_[k]) * whiteLine_[k];
  whiteEnergy_ = sum;
}

void PemCanceller::clearHistory() noexcept {
  rawLine_.fill(0.0f);
  whiteLine_.fill(0.0f);
  whiteEnergy_ = 0.0;
  errors_.fill(0.0f);
  microphone_.fill(0.0f);
  sinceModel_ = 0;
  pendingError_ = 0.0f;
  whiteEstimate_ = 0.0f;
  predictor_.reset();
  pitch_.reset();
}

void PemCanceller::clear() noexcept {
  std::copy(startTaps_.begin(), startTaps_.end(), taps_.begin());
  clearHistory();
}

void PemCanceller::restart() noexcept {
  taps_.fill(0.0f);
  clearHistory();
  rawPos_ = 0;
  whitePos_ = 0;
  errorPos_ = 0;
  microphonePos_ = 0;
}

constinit const CancellerAlgorithm kPemCanceller = cancellerAlgorithm<PemCanceller>("pem");

}  // namespace howl
