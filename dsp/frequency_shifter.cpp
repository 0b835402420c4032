#include "dsp/frequency_shifter.h"

#include <array>
#include <cmath>

namespace howl {
namespace {

// The oscillator's two factors at one phase, rounded to float.
struct ShiftFactors {
  float u;  // sin theta
  float w;  // cos theta
};

// The counter passes through float on its way to the angle (exact for
// 0..1599), then 2 pi is applied before the division by the period.
ShiftFactors factorsAt(std::int64_t phase) noexcept {
  const double theta = static_cast<double>(static_cast<float>(phase)) * 6.283185307179586 /
                       static_cast<double>(kShiftPeriod);
  return {static_cast<float>(std::sin(theta)), static_cast<float>(std::cos(theta))};
}

// The phase takes only kShiftPeriod values, so every factor the oscillator
// will ever use is computed once, with the same expressions, when the
// program is loaded: the same floats as computing them in each block, for a
// table read in place of a sine and a cosine. No other static initialiser
// runs the shifter, so it is complete before the first block.
const std::array<ShiftFactors, kShiftPeriod> shiftFactors = [] {
  std::array<ShiftFactors, kShiftPeriod> table{};
  for (std::int64_t phase = 0; phase < kShiftPeriod; ++phase) {
    table[static_cast<std::size_t>(phase)] = factorsAt(phase);
  }
  return table;
}();

}  // namespace

float frequencyShifter(FrequencyShifterState& state, float e) noexcept {
  const PhaseSplitOutput branches =
      phaseSplitStep(state.splitter, static_cast<double>(e));
  state.shiftPhase = (state.shiftPhase + 1) % kShiftPeriod;
  const ShiftFactors& factors = shiftFactors[static_cast<std::size_t>(state.shiftPhase)];
  return static_cast<float>(static_cast<double>(factors.u) * branches.a +
                            static_cast<double>(factors.w) * branches.b);
}

}  // namespace howl
