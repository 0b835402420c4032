/*
 * Loads a taps file into the canceller's start taps, or raises a usage error.
 */
#include "tools/start_taps.h"

#include "app/taps_file.h"
#include "tools/command_error.h"

namespace howl {

void loadStartTaps(const std::string& file, CancellerConfig& config) {
  if (file.empty()) return;
  auto& taps = config.startTaps.emplace();
  if (const auto error = readTapsFile(file, taps)) {
    // Leaves no half-read taps behind.
    config.startTaps.reset();
    throw usageError("--taps-in " + file + ": " + *error);
  }
}

}  // namespace howl
