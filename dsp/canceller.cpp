/*
 * Carries out the canceller's arithmetic on a CancellerState. cancellerError produces the
 * estimate, either a fresh FBBLAS_FIR that stores r and moves the line position, or the estimate
 * cancellerAdvance left behind, and then folds r into the running power. cancellerAdvance turns
 * the error into an NLMS step and hands it to the fused kernel, which also stores the next
 * reference and returns the next estimate. cancellerStep is the unfused path: an error followed by
 * a separate FBBLAS_LMS. clearCanceller and restartCanceller both drop any prepared estimate, and
 * only restart also resets position and power.
 */
#include "dsp/canceller.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "dsp/fbblas.h"

namespace howl {
namespace {

// The rounded double 1 - 0.999, not the literal 0.001.
static_assert(1.0 - CancellerConfig{}.powerForgetting == 0.0010000000000000009);

// The square is taken in double, and the result is rounded to float once. Example with the
// defaults: power 100 and r = 1 give 0.999 * 100 + 0.001 * 1 = 99.901.
float powerAfter(double forgetting, double weight, float power, float r) noexcept {
  const double square = static_cast<double>(r) * static_cast<double>(r);
  return static_cast<float>(forgetting * static_cast<double>(power) + weight * square);
}

// The floor keeps a power near zero from turning a small error into a huge step, and the clamp
// keeps a large quotient from rounding to infinity when it is cast.
float stepOf(double stepConstant, double floor, float e, float power) noexcept {
  constexpr double kLargestStep = std::numeric_limits<float>::max();
  const double divisor = std::max(static_cast<double>(power), floor);
  const double step = (static_cast<double>(e) * stepConstant) / divisor;
  return static_cast<float>(std::clamp(step, -kLargestStep, kLargestStep));
}

// Whether the last call prepared the estimate for a step with reference r:
// the newest sample in the line is r, to the bit.
bool preparedFor(const CancellerState& state, float r) noexcept {
  // The position is bounds-checked before it indexes the line. Bits are compared instead of using
  // float ==, so 0.0 and -0.0 count as different references.
  return state.estimatePrepared && state.referencePos >= 0 &&
         state.referencePos < kCancellerTaps &&
         std::bit_cast<std::uint32_t>(state.referenceLine[static_cast<std::size_t>(
             state.referencePos)]) == std::bit_cast<std::uint32_t>(r);
}

// The value is zeroed along with the flag, so a stale estimate cannot be picked up even if the
// flag is later set by mistake.
void dropPreparedEstimate(CancellerState& state) noexcept {
  state.preparedEstimate = 0.0f;
  state.estimatePrepared = false;
}

}  // namespace

// All three variants must be supported before the configured choice is used. If any one is not, or
// no choice is set, the whole set comes from the process's own selection, so a set is never mixed.
const FbblasKernelSet& cancellerKernels(const CancellerConfig& config) noexcept {
  if (config.kernels.has_value()) {
    const FbblasKernelChoice choice = *config.kernels;
    if (fbblasVariantSupported(choice.filter) && fbblasVariantSupported(choice.update) &&
        fbblasVariantSupported(choice.fused)) {
      return fbblasKernelSet(choice);
    }
  }
  return fbblasKernelSet(selectedFbblasKernels());
}

// Every descriptor describes an array declared before it, and powerWeight is rounded in double
// once here instead of at every step.
CancellerState::CancellerState(const CancellerConfig& config) noexcept
    : referencePower(config.startReferencePower),
      referenceDescriptor(describeFloats(referenceLine)),
      tapsDescriptor(describeFloats(cancellerTaps)),
      powerForgetting(config.powerForgetting),
      powerWeight(1.0 - config.powerForgetting),
      stepConstant(config.stepConstant),
      stepPowerFloor(config.stepPowerFloor),
      startReferencePower(config.startReferencePower),
      kernels(&cancellerKernels(config)) {
  // Configured start taps replace the zero default. Only taps 0..2047 are copied, so entry 2048
  // stays zero.
  if (config.startTaps.has_value()) startTaps = *config.startTaps;
  std::copy(startTaps.begin(), startTaps.end(), cancellerTaps.begin());
}

float updatedReferencePower(float power, float r) noexcept {
  constexpr CancellerConfig kDefaults{};
  return powerAfter(kDefaults.powerForgetting, 1.0 - kDefaults.powerForgetting, power, r);
}

float updatedReferencePower(const CancellerState& state, float power, float r) noexcept {
  return powerAfter(state.powerForgetting, state.powerWeight, power, r);
}

float adaptationStep(float e, float power) noexcept {
  constexpr CancellerConfig kDefaults{};
  return stepOf(kDefaults.stepConstant, kDefaults.stepPowerFloor, e, power);
}

float adaptationStep(const CancellerState& state, float e, float power) noexcept {
  return stepOf(state.stepConstant, state.stepPowerFloor, e, power);
}

// On the prepared path the FIR is skipped and the line is not pushed, because cancellerAdvance has
// already stored r there.
float cancellerError(CancellerState& state, float r, float d) noexcept {
  const float y = preparedFor(state, r)
                      ? state.preparedEstimate
                      : FBBLAS_FIR(*state.kernels, r, &state.referenceDescriptor, &state.tapsDescriptor,
                                   kCancellerTaps, &state.referencePos);
  // Clearing the flag means a prepared estimate serves exactly one step.
  state.estimatePrepared = false;
  const float e = d - y;
  // The power is updated after the error but before any step, so this step's divisor already
  // includes r.
  state.referencePower = updatedReferencePower(state, state.referencePower, r);
  return e;
}

float cancellerStep(CancellerState& state, float r, float d) noexcept {
  state.estimatePrepared = false;  // the plain step always filters afresh
  const float e = cancellerError(state, r, d);
  const float step = adaptationStep(state, e, state.referencePower);
  // The update runs over the window FBBLAS_FIR has just moved to.
  FBBLAS_LMS(*state.kernels, &state.tapsDescriptor, step, &state.referenceDescriptor, kCancellerTaps,
             state.referencePos);
  return e;
}

// The step uses the power that the preceding cancellerError has just updated. The kernel stores
// nextR and moves the position, so the next cancellerError with that r finds the estimate ready.
void cancellerAdvance(CancellerState& state, float e, float nextR) noexcept {
  const float step = adaptationStep(state, e, state.referencePower);
  state.preparedEstimate =
      fbblasUpdateAndFilter(*state.kernels, &state.tapsDescriptor, step, &state.referenceDescriptor,
                            kCancellerTaps, &state.referencePos, nextR);
  state.estimatePrepared = true;
}

// Both mirrored halves are zeroed, but position and power are kept.
void clearCanceller(CancellerState& state) noexcept {
  std::copy(state.startTaps.begin(), state.startTaps.end(), state.cancellerTaps.begin());
  std::fill_n(state.referenceLine.begin(), 2 * kCancellerTaps, 0.0f);
  dropPreparedEstimate(state);
}

void restartCanceller(CancellerState& state) noexcept {
  state.cancellerTaps.fill(0.0f);
  state.referenceLine.fill(0.0f);
  state.referencePos = 0;
  state.referencePower = state.startReferencePower;
  dropPreparedEstimate(state);
}

}  // namespace howl
