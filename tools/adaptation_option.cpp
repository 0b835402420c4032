/*
 * Turns the --adaptation text into canceller algorithms and applies one to a signal path. A single
 * name is accepted only when it is one of the two listed names and the canceller registry finds
 * it. A list is split on commas and each item is resolved the same way. Every rejection is a usage
 * error, so the command exits with code 2.
 */
#include "tools/adaptation_option.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "dsp/canceller_registry.h"
#include "dsp/held_canceller.h"
#include "tools/command_error.h"

namespace howl {
namespace {

constexpr const char* kAdaptive[] = {"nlms", "pem"};

}  // namespace

void addAdaptationOption(CLI::App& command, std::string& text, bool several) {
  command.add_option("--adaptation", text,
                     several ? "comma-separated: nlms (default), pem (prediction error, "
                               "prewhitened); each a row of the table"
                             : "how the taps adapt: nlms (default) or pem (prediction error, "
                               "prewhitened)");
}

const CancellerAlgorithm& resolveAdaptation(const std::string& text) {
  // Other names never reach the registry, so any other name the registry knows is still refused.
  const bool adaptive = std::find(std::begin(kAdaptive), std::end(kAdaptive), text) != std::end(kAdaptive);
  const CancellerAlgorithm* algorithm = adaptive ? findCanceller(text) : nullptr;
  if (algorithm == nullptr) throw usageError("--adaptation: \"" + text + "\" is not nlms or pem");
  return *algorithm;
}

std::vector<const CancellerAlgorithm*> resolveAdaptations(const std::string& text) {
  std::vector<const CancellerAlgorithm*> algorithms;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (item.empty()) throw usageError("--adaptation: empty item in \"" + text + "\"");
    const CancellerAlgorithm* algorithm = &resolveAdaptation(item);
    // Items are compared by pointer: "pem,pem" resolves to the same algorithm twice and is
    // refused.
    if (std::find(algorithms.begin(), algorithms.end(), algorithm) != algorithms.end()) {
      throw usageError("--adaptation: \"" + item + "\" is named twice");
    }
    algorithms.push_back(algorithm);
  }
  if (algorithms.empty()) throw usageError("--adaptation: names nothing");
  return algorithms;
}

SignalPathConfig withAdaptation(SignalPathConfig path, const CancellerAlgorithm& algorithm) {
  if (path.canceller.algorithm != &kHeldCanceller) path.canceller.algorithm = &algorithm;
  return path;
}

}  // namespace howl
