#pragma once

#include <array>
#include <span>

#include "dsp/canceller_algorithm.h"
#include "dsp/nonblocking.h"

namespace howl {

// No cancellation: the taps are held at zero and the error is the
// microphone sample itself. The closed-loop simulation runs it to measure
// what the adaptive canceller adds. Registered as "off".
class HeldCanceller {
 public:
  explicit HeldCanceller(const CancellerConfig&) noexcept {}

  float error(float /*r*/, float d) noexcept HOWL_NONBLOCKING { return d; }
  void advance(float /*e*/, float /*nextR*/) noexcept HOWL_NONBLOCKING {}
  std::span<const float, kCancellerTaps> taps() const noexcept HOWL_NONBLOCKING { return taps_; }
  void clear() noexcept HOWL_NONBLOCKING {}
  void restart() noexcept HOWL_NONBLOCKING {}

 private:
  std::array<float, kCancellerTaps> taps_{};
};

extern const CancellerAlgorithm kHeldCanceller;

}  // namespace howl
