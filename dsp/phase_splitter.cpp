/*
 * Steps one sample through both all-pass branches, each with its own state and coefficient table,
 * and returns both outputs unrounded.
 */
#include "dsp/phase_splitter.h"

#include "dsp/filter_kernel.h"
#include "dsp/filter_tables.h"

namespace howl {

PhaseSplitOutput phaseSplitStep(PhaseSplitterState& state, double x) noexcept {
  const double a = filterStepWide(x, state.branchA, phaseSplitCoefsA, 8);
  const double b = filterStepWide(x, state.branchB, phaseSplitCoefsB, 8);
  return {a, b};
}

}  // namespace howl
