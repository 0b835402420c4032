#pragma once

#include <string>
#include <vector>

#include "dsp/canceller_algorithm.h"
#include "dsp/signal_path_config.h"

namespace CLI {
class App;
}

namespace howl {

// --adaptation: the algorithm that adapts the canceller's taps, "nlms" (the
// default) or "pem" (prediction-error adaptation on prewhitened signals).
// Shared by every command that runs the canceller, so they all spell and
// check it the same way.
inline constexpr const char* kDefaultAdaptation = "nlms";

// Registers --adaptation on `command`, its text in `text`; `several`: the
// command takes a comma-separated list.
void addAdaptationOption(CLI::App& command, std::string& text, bool several = false);

// The algorithm named by `text`; throws a usage error (CommandError) with a
// one-line message otherwise.
const CancellerAlgorithm& resolveAdaptation(const std::string& text);

// A comma-separated list of names, each resolved as above, no name twice.
std::vector<const CancellerAlgorithm*> resolveAdaptations(const std::string& text);

// `path` adapting with `algorithm`, unless it holds its taps (no canceller
// at all): a path without adaptation stays without.
SignalPathConfig withAdaptation(SignalPathConfig path, const CancellerAlgorithm& algorithm);

}  // namespace howl
