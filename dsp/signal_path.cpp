/*
 * Restarts the path by assigning each state its default and counting the restart.
 */
#include "dsp/signal_path.h"

namespace howl {

void restartSignalPath(SignalPath& path) noexcept {
  path.microphone = {};
  path.shifter = {};
  path.loudspeaker = {};
  path.previousOutput = 0.0f;
  ++path.restartCount;
}

}  // namespace howl
