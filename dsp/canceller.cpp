#include "dsp/canceller.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "dsp/fbblas.h"

namespace howl {
namespace {

constexpr double kPowerForgetting = 0.999;
// The rounded double 1 - 0.999, not the literal 0.001.
constexpr double kPowerWeight = 1.0 - kPowerForgetting;
static_assert(kPowerWeight == 0.0010000000000000009);
constexpr double kStepConstant = 6e-5;

template <std::size_t N>
ArrayDescriptor describeFloats(std::array<float, N>& values) noexcept {
  ArrayDescriptor descriptor;
  descriptor.data = values.data();
  descriptor.base = values.data();
  descriptor.totalBytes = static_cast<std::int64_t>(sizeof(values));
  descriptor.elementBytes = static_cast<std::int64_t>(sizeof(float));
  descriptor.dimensions = 1;
  descriptor.elements = static_cast<std::int64_t>(N);
  descriptor.lowerBound = 0;
  descriptor.upperBound = static_cast<std::int64_t>(N) - 1;
  return descriptor;
}

// Whether the last call prepared the estimate for a step with reference r:
// the newest sample in the line is r, to the bit.
bool preparedFor(const CancellerState& state, float r) noexcept {
  return state.estimatePrepared && state.referencePos >= 0 &&
         state.referencePos < kCancellerTaps &&
         std::bit_cast<std::uint32_t>(state.referenceLine[static_cast<std::size_t>(
             state.referencePos)]) == std::bit_cast<std::uint32_t>(r);
}

void dropPreparedEstimate(CancellerState& state) noexcept {
  state.preparedEstimate = 0.0f;
  state.estimatePrepared = false;
}

}  // namespace

CancellerState::CancellerState() noexcept
    : referenceDescriptor(describeFloats(referenceLine)),
      tapsDescriptor(describeFloats(cancellerTaps)) {
  // Settle the kernel choice here, on the constructing thread, so the audio
  // thread's first step does not time the kernels.
  static_cast<void>(selectedFbblasKernels());
}

float updatedReferencePower(float power, float r) noexcept {
  const double square = static_cast<double>(r) * static_cast<double>(r);
  return static_cast<float>(kPowerForgetting * static_cast<double>(power) +
                            kPowerWeight * square);
}

float adaptationStep(float e, float power) noexcept {
  constexpr double kLargestStep = std::numeric_limits<float>::max();
  const double divisor = std::max(static_cast<double>(power), kStepPowerFloor);
  const double step = (static_cast<double>(e) * kStepConstant) / divisor;
  return static_cast<float>(std::clamp(step, -kLargestStep, kLargestStep));
}

float cancellerError(CancellerState& state, float r, float d) noexcept {
  const float y = preparedFor(state, r)
                      ? state.preparedEstimate
                      : FBBLAS_FIR(r, &state.referenceDescriptor, &state.tapsDescriptor,
                                   kCancellerTaps, &state.referencePos);
  state.estimatePrepared = false;
  const float e = d - y;
  state.referencePower = updatedReferencePower(state.referencePower, r);
  return e;
}

float cancellerStep(CancellerState& state, float r, float d) noexcept {
  state.estimatePrepared = false;  // the plain step always filters afresh
  const float e = cancellerError(state, r, d);
  const float step = adaptationStep(e, state.referencePower);
  // The update runs over the window FBBLAS_FIR has just moved to.
  FBBLAS_LMS(&state.tapsDescriptor, step, &state.referenceDescriptor, kCancellerTaps,
             state.referencePos);
  return e;
}

void cancellerAdvance(CancellerState& state, float e, float nextR) noexcept {
  const float step = adaptationStep(e, state.referencePower);
  state.preparedEstimate =
      fbblasUpdateAndFilter(&state.tapsDescriptor, step, &state.referenceDescriptor,
                            kCancellerTaps, &state.referencePos, nextR);
  state.estimatePrepared = true;
}

void clearCanceller(CancellerState& state) noexcept {
  std::fill_n(state.cancellerTaps.begin(), kCancellerTaps, 0.0f);
  std::fill_n(state.referenceLine.begin(), 2 * kCancellerTaps, 0.0f);
  dropPreparedEstimate(state);
}

void restartCanceller(CancellerState& state) noexcept {
  state.cancellerTaps.fill(0.0f);
  state.referenceLine.fill(0.0f);
  state.referencePos = 0;
  state.referencePower = kStartReferencePower;
  dropPreparedEstimate(state);
}

}  // namespace howl
