/*
 * Maps a time in the run to its phase and its room gain.
 */
#include "room/standard_protocol.h"

#include <algorithm>

namespace howl {

int StandardProtocol::phaseAt(double seconds) const noexcept {
  // For example, 7.5 s gives phase 2. Clamping puts negative times in phase 1 and times past the
  // run in phase 4.
  return std::clamp(static_cast<int>(seconds / phaseSeconds) + 1, 1, 4);
}

double StandardProtocol::gainDbAt(double seconds) const noexcept {
  if (seconds <= rampStartSeconds()) return startDb;
  if (seconds >= measureStartSeconds()) return targetDb;
  const double share = (seconds - rampStartSeconds()) / phaseSeconds;
  return startDb + share * (targetDb - startDb);
}

}  // namespace howl
