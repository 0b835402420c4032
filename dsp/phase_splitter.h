#pragma once

#include <array>

#include "dsp/nonblocking.h"

namespace howl {

// Two order-8 all-pass branches whose outputs differ in phase by 90 degrees
// (A leads B). Double in, doubles out: nothing is rounded to float here.
struct PhaseSplitterState {
  std::array<double, 17> branchA{};
  std::array<double, 17> branchB{};
};

struct PhaseSplitOutput {
  double a;
  double b;
};

PhaseSplitOutput phaseSplitStep(PhaseSplitterState& state, double x) noexcept HOWL_NONBLOCKING;

}  // namespace howl
