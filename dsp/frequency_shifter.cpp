#include "dsp/frequency_shifter.h"

#include <cmath>

namespace howl {

float frequencyShifter(FrequencyShifterState& state, float e) noexcept {
  const PhaseSplitOutput branches =
      phaseSplitStep(state.splitter, static_cast<double>(e));
  state.shiftPhase = (state.shiftPhase + 1) % kShiftPeriod;
  // The counter passes through float on its way to the angle (exact for
  // 0..1599), then 2 pi is applied before the division by the period.
  const double theta =
      static_cast<double>(static_cast<float>(state.shiftPhase)) *
      6.283185307179586 / 1600.0;
  const auto u = static_cast<float>(std::sin(theta));
  const auto w = static_cast<float>(std::cos(theta));
  return static_cast<float>(static_cast<double>(u) * branches.a +
                            static_cast<double>(w) * branches.b);
}

}  // namespace howl
