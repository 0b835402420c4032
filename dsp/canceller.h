#pragma once

#include <array>
#include <cstdint>

#include "dsp/array_descriptor.h"
#include "dsp/nonblocking.h"

namespace howl {

inline constexpr std::int64_t kCancellerTaps = 2048;

// NLMS adaptive FIR estimate of the loudspeaker-to-microphone path at 8 kHz.
// Owned by the audio thread; other threads see the taps only through the
// published snapshot.
struct CancellerState {
  CancellerState() noexcept;
  CancellerState(const CancellerState&) = delete;  // descriptors point into *this
  CancellerState& operator=(const CancellerState&) = delete;

  // Tap k weighs the reference sample passed k calls ago; entry 2048 is unused.
  alignas(64) std::array<float, kCancellerTaps + 1> cancellerTaps{};
  // Mirrored delay line: both halves hold the same 2048 samples so the newest
  // 2048 can always be read as one contiguous run; entry 4096 is unused.
  alignas(64) std::array<float, 2 * kCancellerTaps + 1> referenceLine{};
  std::int64_t referencePos = 0;
  float referencePower = 100.0f;

  ArrayDescriptor referenceDescriptor;
  ArrayDescriptor tapsDescriptor;
};

// One canceller step: r is the reference (loudspeaker) sample, d the
// conditioned microphone sample; returns the error e = d - estimate and
// adapts the taps.
float cancellerStep(CancellerState& state, float r, float d) noexcept HOWL_NONBLOCKING;

// Running mean power after reference sample r: 0.999 * power + (1 - 0.999) * r * r
// in double, rounded to float when stored.
float updatedReferencePower(float power, float r) noexcept HOWL_NONBLOCKING;

// NLMS step (e * 6e-5) / power in double, rounded to float. A power below
// the smallest normal float (only after seconds of exact digital silence;
// exactly 0.0 where subnormals are flushed) is treated as that smallest
// normal float, and the quotient is held within the finite float range, so
// the step is never infinite or NaN for finite e. For a power from the
// normal range and a finite quotient the result equals the plain formula.
float adaptationStep(float e, float power) noexcept HOWL_NONBLOCKING;

// Zeroes taps 0..2047 and delay-line entries 0..4095; position and power stay.
void clearCanceller(CancellerState& state) noexcept HOWL_NONBLOCKING;

}  // namespace howl
