#pragma once

#include <array>
#include <span>

#include "display/fft.h"
#include "dsp/nonblocking.h"
#include "dsp/signal_path_config.h"

namespace howl {

// The distance from feedback without the canceller, read off the estimated
// path: -20 log10 max|W(f)| over the 2048-point spectrum of the taps, in dB.
// A path whose loop gain peaks at 0.5 leaves 6 dB of gain to add before the
// loop howls without help; 0 dB or less is a room that howls at the gain it
// runs at. Taps with no gain at any frequency (nothing learned) read as
// kMarginCeilingDb, as does any margin beyond it; taps that are not finite
// read as kMarginFloorDb.
//
// Its arrays are allocated with the object, so compute() allocates nothing
// and may run on any thread that owns the object.
inline constexpr float kMarginCeilingDb = 120.0f;
inline constexpr float kMarginFloorDb = -120.0f;

class FeedbackMargin {
 public:
  float compute(std::span<const float, kCancellerTaps> taps) noexcept HOWL_NONBLOCKING;

 private:
  Fft fft_;
  std::array<float, kCancellerTaps> re_{};
  std::array<float, kCancellerTaps> im_{};
};

}  // namespace howl
