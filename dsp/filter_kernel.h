#pragma once

#include <cstdint>
#include <span>

#include "dsp/nonblocking.h"

namespace howl {

// One step of the direct-form recursive filter of order N
//   y[n] = b0 x[n] + ... + bN x[n-N] + c1 y[n-1] + ... + cN y[n-N]
// with coefs = (b0..bN, c1..cN) and the state vector, newest first,
//   state = (x[n], x[n-1]..x[n-N], y[n-1]..y[n-N]).
// The products are summed in ascending index order, each added to the running
// sum (acc = coefs[j]*state[j] + acc); the state then shifts by one entry and
// y[n] takes entry N+1. Both spans hold at least 2N+1 entries; N >= 1.
// Returns y[n] rounded to float.
float filterStep(float x, std::span<double> state,
                 std::span<const double> coefs, std::int64_t order) noexcept HOWL_NONBLOCKING;

// The same step with a double input stored unrounded and the double result
// returned unrounded (the phase splitter's variant).
double filterStepWide(double x, std::span<double> state,
                      std::span<const double> coefs,
                      std::int64_t order) noexcept HOWL_NONBLOCKING;

}  // namespace howl
