#pragma once

#include <array>
#include <cstdint>

#include "dsp/array_descriptor.h"
#include "dsp/fbblas.h"
#include "dsp/nonblocking.h"
#include "dsp/signal_path_config.h"

namespace howl {

// NLMS adaptive FIR estimate of the loudspeaker-to-microphone path at 8 kHz.
// Owned by the audio thread; other threads see the taps only through the
// published snapshot.
struct CancellerState {
  // Takes the constants of `config` and settles its kernels here, on the
  // constructing thread (an unset or unsupported choice: the process's
  // choice now), so the audio thread never times or looks them up.
  explicit CancellerState(const CancellerConfig& config = {}) noexcept;
  CancellerState(const CancellerState&) = delete;  // descriptors point into *this
  CancellerState& operator=(const CancellerState&) = delete;

  // Tap k weighs the reference sample passed k calls ago; entry 2048 is unused.
  alignas(64) std::array<float, kCancellerTaps + 1> cancellerTaps{};
  // Mirrored delay line: both halves hold the same 2048 samples so the newest
  // 2048 can always be read as one contiguous run; entry 4096 is unused.
  alignas(64) std::array<float, 2 * kCancellerTaps + 1> referenceLine{};
  std::int64_t referencePos = 0;
  float referencePower = kStartReferencePower;
  // Filter output for the next step, prepared by cancellerAdvance over the
  // window that starts with the reference it was given; used only while
  // estimatePrepared is set.
  float preparedEstimate = 0.0f;
  bool estimatePrepared = false;

  ArrayDescriptor referenceDescriptor;
  ArrayDescriptor tapsDescriptor;

  // Adaptation constants, from the configuration.
  double powerForgetting;
  double powerWeight;  // 1 - powerForgetting, rounded in double
  double stepConstant;
  double stepPowerFloor;
  float startReferencePower;
  const FbblasKernelSet* kernels;
  // The taps of the start state (all zero unless the configuration names
  // some).
  std::array<float, kCancellerTaps> startTaps{};
};

// The kernel set a canceller built from `config` runs with: the configured
// choice where the processor supports it, else the process's choice now.
const FbblasKernelSet& cancellerKernels(const CancellerConfig& config) noexcept;

// One canceller step: r is the reference (loudspeaker) sample, d the
// conditioned microphone sample; returns the error e = d - estimate and
// adapts the taps. Runs the filter output and the tap update as two calls,
// FBBLAS_FIR and FBBLAS_LMS.
float cancellerStep(CancellerState& state, float r, float d) noexcept HOWL_NONBLOCKING;

// The same step in two halves, for a caller that knows the next reference
// sample as soon as this step's error is out (the block processor: it is the
// shifted error). cancellerError returns e and updates the power;
// cancellerAdvance then adds this step's update to the taps and, in the same
// pass over them, prepares the next step's estimate, so each step starts
// with its estimate ready and the taps are read and written once per step
// instead of read twice and written once. Taps, errors and the power are
// those of cancellerStep to the bit, with the variant the fused kernel uses.
//
// cancellerError uses the prepared estimate when the last call was a
// cancellerAdvance that stored this r; otherwise (first step, after a clear,
// a restart or cancellerStep, or another r) it stores r and filters first.
float cancellerError(CancellerState& state, float r, float d) noexcept HOWL_NONBLOCKING;
// e: what the preceding cancellerError returned; nextR: the reference of the
// next step.
void cancellerAdvance(CancellerState& state, float e, float nextR) noexcept HOWL_NONBLOCKING;

// Running mean power after reference sample r: 0.999 * power + (1 - 0.999) * r * r
// in double, rounded to float when stored (the factors of `state`; without
// it, the default configuration's).
float updatedReferencePower(float power, float r) noexcept HOWL_NONBLOCKING;
float updatedReferencePower(const CancellerState& state, float power,
                            float r) noexcept HOWL_NONBLOCKING;

// NLMS step (e * 6e-5) / max(power, kStepPowerFloor) in double, rounded to
// float, the quotient held within the finite float range. For a power at or
// above the floor and a finite quotient the result is the plain formula.
// (The constants of `state`; without it, the default configuration's.)
float adaptationStep(float e, float power) noexcept HOWL_NONBLOCKING;
float adaptationStep(const CancellerState& state, float e, float power) noexcept HOWL_NONBLOCKING;

// Returns the canceller to its start state after a runaway: taps and delay
// line 0.0, position 0, power 100.0, no estimate prepared. Not to the start
// taps: taps that do not fit the room (saved at another gain) may be what
// ran away, and would run away again at once. The descriptors stay as
// they are.
void restartCanceller(CancellerState& state) noexcept HOWL_NONBLOCKING;

// Sets taps 0..2047 to the start taps (zero unless configured), zeroes
// delay-line entries 0..4095 and drops a prepared estimate; position and
// power stay. The first block's reset, and a reset of the estimate asked
// for while the stream runs.
void clearCanceller(CancellerState& state) noexcept HOWL_NONBLOCKING;

}  // namespace howl
