#pragma once

#include <span>

#include "dsp/canceller.h"
#include "dsp/canceller_algorithm.h"
#include "dsp/nonblocking.h"

namespace howl {

// The normalised LMS canceller (dsp/canceller.h) as an adaptation
// algorithm: the error with the estimate prepared by the previous block's
// fused update, then the update and the next estimate in one pass.
// Registered as "nlms"; the algorithm of a CancellerConfig that names none.
class NlmsCanceller {
 public:
  explicit NlmsCanceller(const CancellerConfig& config) noexcept : state_(config) {}

  float error(float r, float d) noexcept HOWL_NONBLOCKING { return cancellerError(state_, r, d); }
  void advance(float e, float nextR) noexcept HOWL_NONBLOCKING {
    cancellerAdvance(state_, e, nextR);
  }
  std::span<const float, kCancellerTaps> taps() const noexcept HOWL_NONBLOCKING {
    return std::span<const float, kCancellerTaps>(state_.cancellerTaps.data(), kCancellerTaps);
  }
  void clear() noexcept HOWL_NONBLOCKING { clearCanceller(state_); }
  void restart() noexcept HOWL_NONBLOCKING { restartCanceller(state_); }

  // The whole state, for tests and measurements; owning thread only.
  CancellerState& state() noexcept { return state_; }
  const CancellerState& state() const noexcept { return state_; }

 private:
  CancellerState state_;
};

extern const CancellerAlgorithm kNlmsCanceller;

}  // namespace howl
