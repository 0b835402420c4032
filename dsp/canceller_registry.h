#pragma once

#include <span>
#include <string_view>

#include "dsp/canceller_algorithm.h"

namespace howl {

// The adaptation algorithms built into the program, by name: "nlms" (the
// default), "pem" (prediction-error adaptation on prewhitened signals) and
// "off" (taps held at zero).
std::span<const CancellerAlgorithm* const> builtInCancellers() noexcept;

// The built-in algorithm called `name`, or null.
const CancellerAlgorithm* findCanceller(std::string_view name) noexcept;

}  // namespace howl
