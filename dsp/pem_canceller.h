#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/array_descriptor.h"
#include "dsp/canceller_algorithm.h"
#include "dsp/levinson_durbin.h"
#include "dsp/nonblocking.h"
#include "dsp/pitch_predictor.h"

namespace howl {

struct FbblasKernelSet;  // dsp/fbblas.h

// The prediction-error canceller. A source that is correlated with itself
// (voiced speech, tonal music) is correlated with the loudspeaker signal
// too, and a canceller adapted on the raw pair drifts toward cancelling the
// source. Here the source is modelled as an autoregressive process, re-
// estimated every modelInterval samples from the last modelWindow samples
// of the error, and the taps adapt by normalised LMS on the loudspeaker
// reference and the error both filtered by the model's inverse A(z), which
// takes the source's colour out of both. A tonal source's partials are
// spaced by its pitch, which a short-term model of low order cannot
// follow: a one-tap pitch predictor 1 - g z^-L fitted to the model's
// residual takes out what is periodic in it, on both signals likewise.
// Cancellation itself still
// subtracts the estimate from the raw microphone sample, and the taps are
// the estimated path as with "nlms".
//
// The prewhitened reference line keeps each sample as the model of its
// time whitened it, and the prewhitened error is A d - w' u_w over that
// line, so the error the update sees is that of the regressor it updates
// with. Per sample one pass over the taps filters the raw reference (the
// estimate that is cancelled) and one updates the taps on the prewhitened
// line while it filters that line for the next sample. Registered as
// "pem"; constants in PemConfig.
class PemCanceller {
 public:
  explicit PemCanceller(const CancellerConfig& config) noexcept;
  PemCanceller(const PemCanceller&) = delete;  // descriptors point into *this
  PemCanceller& operator=(const PemCanceller&) = delete;

  float error(float r, float d) noexcept HOWL_NONBLOCKING;
  void advance(float e, float nextR) noexcept HOWL_NONBLOCKING;
  std::span<const float, kCancellerTaps> taps() const noexcept HOWL_NONBLOCKING {
    return std::span<const float, kCancellerTaps>(taps_.data(), kCancellerTaps);
  }
  void clear() noexcept HOWL_NONBLOCKING;
  void restart() noexcept HOWL_NONBLOCKING;

  // The current prediction-error filter a[0..order], for tests.
  std::span<const float> sourceFilter() const noexcept { return predictor_.filter(); }
  // The current pitch predictor (gain 0: none), for tests.
  const PitchPredictor& pitch() const noexcept { return pitch_; }

 private:
  static constexpr std::size_t kTaps = static_cast<std::size_t>(kCancellerTaps);

  void clearHistory() noexcept HOWL_NONBLOCKING;
  void recomputeWhiteEnergy() noexcept HOWL_NONBLOCKING;
  float whitenNewest(float nextR, const float* raw) const noexcept HOWL_NONBLOCKING;
  float whiten(const float* newestFirst) const noexcept HOWL_NONBLOCKING;
  void estimateModel() noexcept HOWL_NONBLOCKING;

  // Tap k weighs the reference sample k steps back; entry 2048 unused.
  alignas(64) std::array<float, kTaps + 1> taps_{};
  // Mirrored lines as the vector kernels read them (dsp/fbblas.h): the raw
  // reference, which the estimate filters, and the prewhitened reference,
  // over which the taps adapt. Newest first from the position.
  alignas(64) std::array<float, 2 * kTaps + 1> rawLine_{};
  alignas(64) std::array<float, 2 * kTaps + 1> whiteLine_{};
  std::int64_t rawPos_ = 0;
  std::int64_t whitePos_ = 0;
  double whiteEnergy_ = 0.0;  // sum of squares of the 2048 newest prewhitened samples
  // The recent errors, mirrored likewise over the model's window, or over
  // the pitch predictor's history and the model's order if that is longer.
  std::array<float, 2 * (kMaxPredictorWindow + kMaxPitchLag + kMaxPredictorOrder)> errors_{};
  std::size_t errorSpan_ = 0;
  // The short-term residual of the newest errors, newest first, which the
  // pitch predictor is fitted to.
  std::array<float, kMaxPredictorWindow + kMaxPitchLag> residual_{};
  std::size_t errorPos_ = 0;
  std::size_t sinceModel_ = 0;
  float pendingError_ = 0.0f;  // error() has returned it; advance() records it
  // The recent microphone samples, mirrored likewise over the model's order
  // and the longest pitch lag.
  std::array<float, 2 * (kMaxPredictorOrder + 1 + kMaxPitchLag)> microphone_{};
  std::size_t microphonePos_ = 0;
  // w' u_w over the line that starts with the newest prewhitened sample,
  // prepared by the previous advance() with the taps as they now are.
  float whiteEstimate_ = 0.0f;

  LinearPredictor predictor_;
  PitchPredictor pitch_;
  ArrayDescriptor rawDescriptor_;
  ArrayDescriptor whiteDescriptor_;
  ArrayDescriptor tapsDescriptor_;
  const FbblasKernelSet* kernels_;
  std::size_t window_;
  std::size_t microphoneSpan_;  // model order + 1
  std::size_t interval_;
  double stepSize_;
  double regularisation_;
  bool usePitch_;
  std::array<float, kTaps> startTaps_{};
};

extern const CancellerAlgorithm kPemCanceller;

}  // namespace howl
